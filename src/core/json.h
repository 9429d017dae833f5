// JSON text output: string escaping within a fixed capacity, and the bounded array builder that
// the listings and the log share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/capacities.h"

namespace tarnwick {

// Writes the body of a JSON string (no quotes) for the bytes of src into out, always
// NUL-terminated and never longer than capacity - 3 bytes. Bytes that are not UTF-8 become U+FFFD;
// text that does not fit is cut at a character boundary. Callers pass 512, 1024 or 2048.
void json_escape(char* out, uint64_t capacity, const char* src) noexcept;

// Builds a JSON array inside one kJsonCapacity result buffer. An element is admitted only while
// the carried length, its escaped text and its reserve fit within kArrayLimit, so the array can
// always be closed and is always complete JSON.
class JsonArrayBuilder {
 public:
  explicit JsonArrayBuilder(char* buffer) noexcept;

  // True when an element whose escaped text is escaped_len bytes, plus reserve, still fits.
  bool admits(std::size_t escaped_len, std::size_t reserve) const noexcept;
  // Formats one admitted element at the current end.
  void append(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
  // Appends a bare separator when it fits; false when the array must end here.
  bool append_comma() noexcept;
  void close() noexcept;

 private:
  char* buffer_;
  std::size_t length_;
};

}  // namespace tarnwick
