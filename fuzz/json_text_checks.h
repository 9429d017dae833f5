// Checks on the JSON text the library writes, at the byte level where a general parser cannot
// help: every string body against the escaper's own alphabet, and the structure by nlohmann. The
// escaper writes only strict UTF-8, which the reference model checks byte for byte; the structure
// check still folds bytes of 0x80 and above (which may stand only inside a string body) to an
// ASCII letter for text that is not strict UTF-8, so a fault there is reported by the model.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reference_escape.h"

namespace fuzz {

inline bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

inline int lower_hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// True when body is a string body the escaper can write: no raw control byte, no bare quote or
// backslash, escapes only \" \\ \b \t \n \f \r and \u00XX for a control byte, and every byte of
// 0x80 and above part of a sequence with the right lead and continuation bit patterns.
inline bool is_escaped_body(std::string_view body) {
  std::size_t at = 0;
  while (at < body.size()) {
    const auto byte = static_cast<unsigned char>(body[at]);
    if (byte < 0x20 || byte == '"') return false;
    if (byte == '\\') {
      if (at + 1 >= body.size()) return false;
      const char e = body[at + 1];
      if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') {
        at += 2;
        continue;
      }
      if (e != 'u' || at + 6 > body.size() || body.substr(at + 2, 2) != "00" ||
          !is_lower_hex(body[at + 4]) || !is_lower_hex(body[at + 5])) {
        return false;
      }
      if (lower_hex_value(body[at + 4]) * 16 + lower_hex_value(body[at + 5]) >= 0x20) return false;
      at += 6;
      continue;
    }
    if (byte < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(announced_length(byte));
    if (length == 0 || at + length > body.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(body[at + k]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// UTF-8 as RFC 3629 defines it: shortest form, no surrogates, nothing above U+10FFFF.
inline bool is_strict_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(announced_length(lead));
    if (length == 0 || at + length > text.size()) return false;
    uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

// Walks the text: every string literal is closed and has an escaped body, and outside the
// literals there is no white space, no control byte and no byte of 0x80 or above.
inline void check_literals(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte != '"') {
      check(byte > 0x20 && byte < 0x80, "only printable ASCII outside string literals", text);
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    check(end < text.size(), "every string literal is closed", text);
    check(is_escaped_body(text.substr(at + 1, end - at - 1)), "string body is escaped",
          text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
}

inline std::string fold_high_bytes(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
  }
  return folded;
}

// Checks text as complete JSON: the string bodies by their alphabet, then the whole text by
// nlohmann, as it stands when it is strict UTF-8 and folded otherwise.
inline void check_complete_json(std::string_view text) {
  check_literals(text);
  const bool accepted = is_strict_utf8(text) ? nlohmann::json::accept(text)
                                             : nlohmann::json::accept(fold_high_bytes(text));
  check(accepted, "result is complete JSON", text);
}

// The folded copy parsed, for the values in it (every byte of 0x80 and above reads as 'x').
inline nlohmann::json parse_folded(std::string_view text) {
  return nlohmann::json::parse(fold_high_bytes(text));
}

}  // namespace fuzz
