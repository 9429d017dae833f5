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
// Control characters (a name may hold a newline or an escape sequence) shown as '?', like ls.
std::string printable(const std::string& text);

}  // namespace cli
