// An independent model of JSON string escaping, written from the escaping table with std::string
// so that the fuzz targets can compare the library's output with it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The room test is made once per character: the longest emission (6 bytes) plus the NUL.
inline constexpr uint64_t kRoomMargin = 8;
inline const std::string kReplacementCharacter = "\xEF\xBF\xBD";

// Length announced by a UTF-8 lead byte by its bit pattern, 0 for a byte that cannot lead.
inline int announced_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The escaped body of source (read up to its first NUL, as a C string) for a buffer of capacity
// bytes.
inline std::string reference_escape(const std::string& source, uint64_t capacity) {
  static const char kHexDigits[] = "0123456789abcdef";
  const std::string text = source.substr(0, source.find('\0'));
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t consumed = 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0x0F];
        } else if (byte < 0x80) {
          out += static_cast<char>(byte);
        } else {
          const std::size_t length = static_cast<std::size_t>(announced_length(byte));
          bool well_formed = length > 0;
          for (std::size_t k = 1; well_formed && k < length; ++k) {
            well_formed =
                at + k < text.size() && (static_cast<unsigned char>(text[at + k]) & 0xC0) == 0x80;
          }
          // Strict UTF-8: the shortest form of a scalar value (no surrogate, at most U+10FFFF).
          if (well_formed) {
            static const uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
            uint32_t code = byte & (0x7Fu >> length);
            for (std::size_t k = 1; k < length; ++k) {
              code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
            }
            well_formed =
                code >= kShortest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
          }
          // A whole character without room for all of its bytes is replaced, one byte at a time,
          // as a malformed one is.
          if (well_formed && out.size() + length + kRoomMargin < capacity) {
            out.append(text, at, length);
            consumed = length;
          } else {
            out += kReplacementCharacter;
          }
        }
    }
    at += consumed;
    if (out.size() + kRoomMargin >= capacity) break;
  }
  return out;
}

}  // namespace fuzz
