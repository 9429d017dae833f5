// The parts of TextLineReader that standard C streams serve alike on every platform; opening and
// appending live in the platform's implementation.
#include "platform/text_lines.h"

#include <cstring>

namespace tarnwick::platform {

TextLineReader::~TextLineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TextLineReader::next(char* line, std::size_t capacity, bool* too_long) noexcept {
  *too_long = false;
  if (file_ == nullptr || failed_) return false;
  if (std::fgets(line, static_cast<int>(capacity), file_) == nullptr) {
    failed_ = std::ferror(file_) != 0;
    return false;
  }
  const std::size_t n = std::strlen(line);
  ends_with_newline_ = n > 0 && line[n - 1] == '\n';
  if (ends_with_newline_ || std::feof(file_)) return true;
  // Longer than the buffer: skip to the end of this line.
  *too_long = true;
  int c;
  while ((c = std::fgetc(file_)) != EOF && c != '\n') {
  }
  ends_with_newline_ = c == '\n';
  failed_ = std::ferror(file_) != 0;
  return !failed_;
}

}  // namespace tarnwick::platform
