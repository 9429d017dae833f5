#include "core/json.h"

#include <cstdarg>
#include <cstdio>

namespace tarnwick {

namespace {

// Room margin tested once per character: the longest emission (6 bytes) plus the NUL fits in it.
constexpr uint64_t kEscapeMargin = 8;
constexpr unsigned char kReplacement[] = {0xEF, 0xBF, 0xBD};

// Expected length of a UTF-8 sequence from its lead byte, 0 when the byte cannot lead one.
int utf8_sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 0;
}

// Strict UTF-8: besides the bit patterns, the second byte's range rules out overlong forms
// (C0, C1, E0 80-9F, F0 80-8F), encoded surrogates (ED A0-BF) and values above U+10FFFF (F4 90-BF,
// F5-F7). Strict JSON parsers reject a whole text for any of those, so they become U+FFFD like
// any other malformed byte. The walk stops at the first byte that is not a continuation, so a
// sequence cut by the NUL is never read past it.
bool utf8_well_formed(const unsigned char* s, int n) noexcept {
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  switch (s[0]) {
    case 0xC0:
    case 0xC1:
    case 0xF5:
    case 0xF6:
    case 0xF7:
      return false;
    case 0xE0:
      low = 0xA0;
      break;
    case 0xED:
      high = 0x9F;
      break;
    case 0xF0:
      low = 0x90;
      break;
    case 0xF4:
      high = 0x8F;
      break;
    default:
      break;
  }
  if (s[1] < low || s[1] > high) return false;
  for (int i = 2; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return false;
  }
  return true;
}

char short_escape(unsigned char c) noexcept {
  switch (c) {
    case 0x22:
      return '"';
    case 0x5C:
      return '\\';
    case 0x08:
      return 'b';
    case 0x09:
      return 't';
    case 0x0A:
      return 'n';
    case 0x0C:
      return 'f';
    case 0x0D:
      return 'r';
    default:
      return 0;
  }
}

}  // namespace

void json_escape(char* out, uint64_t capacity, const char* src) noexcept {
  if (capacity < kEscapeMargin + 1) {
    if (capacity > 0) out[0] = '\0';
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  uint64_t len = 0;
  while (*s != 0) {
    const unsigned char c = *s;
    if (const char e = short_escape(c)) {
      out[len++] = '\\';
      out[len++] = e;
      ++s;
    } else if (c < 0x20) {
      std::snprintf(out + len, 7, "\\u%04x", c);
      len += 6;
      ++s;
    } else if (c < 0x80) {
      out[len++] = static_cast<char>(c);
      ++s;
    } else {
      const int n = utf8_sequence_length(c);
      // A character without room for all of its bytes is replaced as a malformed one is, one byte
      // at a time; the three bytes of U+FFFD always fit in the margin.
      if (n > 0 && utf8_well_formed(s, n) && len + n + kEscapeMargin < capacity) {
        for (int i = 0; i < n; ++i) out[len++] = static_cast<char>(s[i]);
        s += n;
      } else {
        for (unsigned char r : kReplacement) out[len++] = static_cast<char>(r);
        ++s;
      }
    }
    if (len + kEscapeMargin >= capacity) break;
  }
  out[len] = '\0';
}

JsonArrayBuilder::JsonArrayBuilder(char* buffer) noexcept : buffer_(buffer), length_(1) {
  buffer_[0] = '[';
  buffer_[1] = '\0';
}

bool JsonArrayBuilder::add(std::size_t escaped_len, std::size_t reserve, const char* format,
                           ...) noexcept {
  if (length_ + escaped_len + reserve > kArrayLimit) return false;
  if (!empty_) buffer_[length_++] = ',';
  empty_ = false;
  const std::size_t room = kJsonCapacity - length_;
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer_ + length_, room, format, args);
  va_end(args);
  // The reserve guarantees the element fits; should it not, keep what vsnprintf wrote in bounds.
  if (written > 0) length_ += static_cast<std::size_t>(written) < room ? written : room - 1;
  buffer_[length_] = '\0';
  return true;
}

void JsonArrayBuilder::close() noexcept {
  if (length_ + 2 <= kArrayLimit) {
    buffer_[length_++] = ']';
    buffer_[length_] = '\0';
  }
}

}  // namespace tarnwick
