// Line-by-line reading of a small text file and appending to one, for files that the user keeps
// (such as an OpenSSH known_hosts file). Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarnwick::platform {

enum class TextFileOpen { Opened, Missing, Unreadable };

// Reads one file a line at a time into the caller's fixed buffer. Closed when it goes out of scope.
class TextLineReader {
 public:
  TextLineReader() noexcept = default;
  ~TextLineReader();
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  // Opens path as named_file.h's WholeFile: anything but a regular file of at most max_bytes is
  // Unreadable, and reading stops with failed() should it grow past that.
  TextFileOpen open(const char* path, int64_t max_bytes) noexcept;

  // The next line, with its newline, NUL-terminated in line. Lines are measured by the bytes read,
  // never by a NUL inside them: a line that does not fit in capacity bytes, or that holds a NUL
  // byte, is read to its own end and reported with *passed_over set (line then holds nothing
  // useful); the line after it is read as usual. False at the end of the file or on a read error
  // (see failed()).
  bool next(char* line, std::size_t capacity, bool* passed_over) noexcept;
  bool failed() const noexcept { return failed_; }
  // True when the file is empty or its last byte is a newline, so an appended line starts fresh.
  bool ends_with_newline() const noexcept { return ends_with_newline_; }

 private:
  std::FILE* file_ = nullptr;
  int64_t left_ = 0;  // bytes that may still be read
  bool failed_ = false;
  bool ends_with_newline_ = true;
};

// Appends count bytes to path in one write; a missing file is created with create_mode, an
// existing one keeps its mode. False when path names no regular file, cannot be opened, or the
// write falls short; the file is then left as it was (cut back to its old length, or removed
// when this call created it), so no partial line stays behind.
bool append_to_text_file(const char* path, const char* text, std::size_t count,
                         unsigned create_mode) noexcept;

}  // namespace tarnwick::platform
