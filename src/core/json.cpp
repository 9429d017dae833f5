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

// The value of one hex digit, -1 for any other character.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s into *value; false when one is no hex digit.
bool read_hex4(const char* s, uint32_t* value) noexcept {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(s[i]);
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

int encode_utf8(uint32_t cp, char out[4]) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

char simple_unescape(char c) noexcept {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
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

bool json_decode_string(const char* body, std::size_t length, char* out, std::size_t capacity,
                        bool& cut) noexcept {
  const std::size_t limit = capacity - 1;
  std::size_t n = 0;
  auto put = [&](const char* bytes, int count) {
    for (int k = 0; k < count; ++k) {
      if (n == limit) {
        cut = true;
        return;
      }
      out[n++] = bytes[k];
    }
  };
  for (std::size_t i = 0; i < length;) {
    if (body[i] != '\\' || i + 1 >= length) {
      put(&body[i], 1);
      ++i;
      continue;
    }
    const char e = body[i + 1];
    if (e != 'u') {
      const char c = simple_unescape(e);
      if (c == 0) return false;
      put(&c, 1);
      i += 2;
      continue;
    }
    uint32_t cp = 0;
    if (i + 6 > length || !read_hex4(body + i + 2, &cp)) return false;
    i += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (i + 6 > length || body[i] != '\\' || body[i + 1] != 'u' ||
          !read_hex4(body + i + 2, &low)) {
        return false;
      }
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    if (cp == 0) return false;
    char bytes[4];
    put(bytes, encode_utf8(cp, bytes));
  }
  out[n] = '\0';
  return true;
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
