// The local end of a transfer: one standard stream, closed on every path out of the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarnwick {

class LocalFile {
 public:
  LocalFile() noexcept = default;
  ~LocalFile() { close(); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  bool open_for_reading(const char* path) noexcept { return open(path, "rb"); }
  // Creates the file or truncates an existing one.
  bool open_for_writing(const char* path) noexcept { return open(path, "wb"); }

  // Size found by seeking to the end; the stream is then rewound. 0 when it cannot be measured.
  int64_t measure() noexcept;

  // Reads up to count bytes. A result below count is the end of the file unless read_failed().
  std::size_t read(char* into, std::size_t count) noexcept {
    return std::fread(into, 1, count, file_);
  }
  bool read_failed() const noexcept { return std::ferror(file_) != 0; }
  // False for a pipe, a device or a socket: a source whose reads may wait for data.
  bool is_regular_file() const noexcept;

  // True when all count bytes were taken.
  bool write(const char* from, std::size_t count) noexcept {
    return std::fwrite(from, 1, count, file_) == count;
  }

  // False when the file did not close cleanly: for a written file, its data may not have reached
  // the disk. Closing twice is harmless.
  bool close() noexcept;

 private:
  // Unbuffered: the copy already moves whole blocks, so each read or write goes straight to one
  // system call instead of being split around a small stream buffer.
  bool open(const char* path, const char* mode) noexcept {
    file_ = std::fopen(path, mode);
    if (file_ == nullptr) return false;
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
  }

  std::FILE* file_ = nullptr;
};

}  // namespace tarnwick
