// Human-readable texts for sizes, rates, durations and times, and safe display of outside text.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

std::string format_bytes(std::int64_t bytes);       // "512 B", "1.5 KiB", "256.0 MiB"
std::string format_duration(std::int64_t seconds);  // "0:07", "12:30", "1:02:03"
// Seconds since the epoch as local "YYYY-MM-DD HH:MM".
std::string format_mtime(std::int64_t seconds);
// Milliseconds since the epoch as local "YYYY-MM-DD HH:MM:SS.mmm".
std::string format_timestamp_ms(std::int64_t milliseconds);
// Text from outside (server names, paths, banners, library messages that quote them) made safe
// for a terminal, the one filter all of it passes: every character a terminal may act on rather
// than show is written as '?', like ls does. Those are the C0 and C1 controls and DEL (an escape
// sequence may retitle the window or rewrite the screen), the bidirectional controls (they can
// make a name read as another), the line and paragraph separators, and bytes that are not
// well-formed UTF-8 (an overlong form may hide a control).
std::string printable(const std::string& text);
// A message of this program's own, which may quote such text: each of its lines filtered, so its
// own line breaks stay.
std::string printable_lines(const std::string& message);
// JSON text for a terminal: the same characters written as \uXXXX escapes instead, so the text
// still parses to the very same values.
std::string terminal_json(const std::string& json_text);

}  // namespace cli
