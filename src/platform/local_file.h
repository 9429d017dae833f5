// The local end of a transfer: one file, closed on every path out of the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarnwick::platform {

class LocalFile {
 public:
  LocalFile() noexcept = default;
  ~LocalFile() { close(); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // path is UTF-8.
  bool open_for_reading(const char* path) noexcept;
  // Creates the file or truncates an existing one.
  bool open_for_writing(const char* path) noexcept;

  // Size found by seeking to the end; the file is then rewound. 0 when it cannot be measured.
  int64_t measure() noexcept;

  // Reads up to count bytes. A result below count is the end of the file unless read_failed().
  std::size_t read(char* into, std::size_t count) noexcept;
  bool read_failed() const noexcept;
  // False for a pipe, a device or a network stream: a source whose reads may wait for data.
  bool is_regular_file() const noexcept;

  // True when all count bytes were taken.
  bool write(const char* from, std::size_t count) noexcept;

  // False when the file did not close cleanly: for a written file, its data may not have reached
  // the disk. Closing twice is harmless.
  bool close() noexcept;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace tarnwick::platform
