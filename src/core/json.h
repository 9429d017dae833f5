// JSON text: decoding a string body read from JSON, string escaping within a fixed capacity, and
// the bounded array builder that the listings and the log share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/capacities.h"

namespace tarnwick {

// Decodes the body of a JSON string (the text between its quotes, escapes as written) of length
// bytes into out, cut to capacity - 1 bytes (capacity at least 1; cut is set when anything was left
// out) and NUL-terminated. \uXXXX escapes and surrogate pairs become UTF-8; other bytes are copied
// as they are. False when an escape is malformed or decodes to NUL or to an unpaired surrogate,
// which no C string can carry; out then holds no text to use.
bool json_decode_string(const char* body, std::size_t length, char* out, std::size_t capacity,
                        bool& cut) noexcept;

// Writes the body of a JSON string (no quotes) for the bytes of src into out, always
// NUL-terminated and never longer than capacity - 3 bytes. Bytes that are not UTF-8 become U+FFFD,
// as does a character without room for all of its bytes; text that does not fit is cut at a
// character boundary. Under 9 bytes of capacity it is empty.
void json_escape(char* out, uint64_t capacity, const char* src) noexcept;

// Builds a JSON array inside one kJsonCapacity result buffer, for every producer of arrays. It
// owns the separators and the admission rule: an element is admitted only while the carried
// length, its escaped text and its reserve (the element's fixed part and its separator) fit within
// kArrayLimit, so the array can always be closed and is always complete JSON. What a producer
// does with an element left out is its own rule: a listing goes on, the log stops.
class JsonArrayBuilder {
 public:
  explicit JsonArrayBuilder(char* buffer) noexcept;

  // Formats one element, after a separator unless it is the first, when it is admitted. False,
  // with the array unchanged, when it is not.
  bool add(std::size_t escaped_len, std::size_t reserve, const char* format, ...) noexcept
      __attribute__((format(printf, 4, 5)));
  void close() noexcept;

 private:
  char* buffer_;
  std::size_t length_;
  bool empty_ = true;
};

}  // namespace tarnwick
