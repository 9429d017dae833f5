// The local end of a transfer: one file, closed on every path out of the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/named_file.h"

namespace tarnwick::platform {

// What preserving keeps of a file: its times (seconds since the Unix epoch) and permission bits.
struct FileAttributes {
  int64_t atime = 0;
  int64_t mtime = 0;
  uint32_t permissions = 0;
};

class LocalFile {
 public:
  LocalFile() noexcept = default;
  ~LocalFile() { close(); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // path is UTF-8, opened by the rules of named_file.h; source is StreamedSource or
  // MeasuredSource. A folder is no file to send: it is refused like an unreadable file.
  bool open_for_reading(const char* path, NamedUse source, int32_t timeout_ms) noexcept;
  // Creates the file or truncates an existing one, and notes which file that is. A FIFO's reader
  // is awaited for up to timeout_ms.
  bool open_for_writing(const char* path, int32_t timeout_ms) noexcept;

  // Opens an existing regular file to continue it (NamedUse::Resumed: nothing else is ever
  // opened), for reading and writing without truncation, and notes which file it is as
  // open_for_writing does. size is its length.
  NamedOpen open_for_resuming(const char* path, int64_t& size) noexcept;
  // Moves the stream to offset: a source is read, a resumed file written, from there on.
  bool seek_to(int64_t offset) noexcept;
  // Reads exactly count bytes from offset; false when fewer are there.
  bool read_at(int64_t offset, char* into, std::size_t count) noexcept;

  // The open file's times and permission bits; false for anything but a regular file.
  bool attributes(FileAttributes& out) const noexcept;
  // Sets them on the open file, a regular file only; false when that is refused.
  bool set_attributes(const FileAttributes& attributes) noexcept;

  // Size found by seeking to the end; the file is then rewound. 0 when it cannot be measured.
  int64_t measure() noexcept;
  // Whether measure() gives the number of bytes the reads will yield: a regular file that can
  // seek to its end and, when that says 0 bytes, really yields none (/proc files measure 0 bytes
  // and still have content). The file is left at its start.
  bool has_exact_size() noexcept;

  // Removes path if it still names the regular file open_for_writing created or truncated,
  // without following a link: a link, a device or a file put in its place since is left alone.
  void remove_if_still_ours(const char* path) const noexcept;

  // Reads up to count bytes. A result below count is the end of the file unless read_failed().
  std::size_t read(char* into, std::size_t count) noexcept;
  bool read_failed() const noexcept;
  // False for a pipe, a device or a network stream: a source whose reads may wait for data.
  bool is_regular_file() const noexcept;

  // True when all count bytes were taken.
  bool write(const char* from, std::size_t count) noexcept;

  // Moves to a byte offset from the start, for reads and writes at offsets; false when it cannot.
  bool seek(int64_t offset) noexcept;
  // Cuts a written file to length bytes; false when it cannot.
  bool truncate(int64_t length) noexcept;

  // False when the file did not close cleanly: for a written file, its data may not have reached
  // the disk. Closing twice is harmless.
  bool close() noexcept;

 private:
  // Unbuffered, and which file it is, for a stream just opened to be written.
  void note_written() noexcept;

  std::FILE* file_ = nullptr;
  // Which file open_for_writing opened, while it is a regular file: the platform's device (or
  // volume) and file number.
  bool written_regular_ = false;
  uint64_t written_device_ = 0;
  uint64_t written_file_ = 0;
};

}  // namespace tarnwick::platform
