// Line-by-line reading of a small text file and appending to one, for files that the user keeps
// (such as an OpenSSH known_hosts file). Paths are UTF-8.
#pragma once

#include <cstddef>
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

  TextFileOpen open(const char* path) noexcept;

  // The next line, with its newline, NUL-terminated in line. A line that does not fit in capacity
  // bytes is passed over whole and reported with *too_long set (line then holds nothing useful).
  // False at the end of the file or on a read error (see failed()).
  bool next(char* line, std::size_t capacity, bool* too_long) noexcept;
  bool failed() const noexcept { return failed_; }
  // True when the file is empty or its last byte is a newline, so an appended line starts fresh.
  bool ends_with_newline() const noexcept { return ends_with_newline_; }

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  bool ends_with_newline_ = true;
};

// Appends count bytes to path in one write; a missing file is created with create_mode, an
// existing one keeps its mode. False when the file cannot be opened or the write falls short.
bool append_to_text_file(const char* path, const char* text, std::size_t count,
                         unsigned create_mode) noexcept;

}  // namespace tarnwick::platform
