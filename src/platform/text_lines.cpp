// The parts of TextLineReader that standard C streams serve alike on every platform; appending
// lives in the platform's implementation.
#include "platform/text_lines.h"

#include "platform/named_file.h"

namespace tarnwick::platform {

TextLineReader::~TextLineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

TextFileOpen TextLineReader::open(const char* path, int64_t max_bytes) noexcept {
  switch (open_named_file(path, {NamedUse::WholeFile, max_bytes, 0}, &file_)) {
    case NamedOpen::Opened:
      left_ = max_bytes;
      return TextFileOpen::Opened;
    case NamedOpen::Missing:
      return TextFileOpen::Missing;
    default:
      return TextFileOpen::Unreadable;
  }
}

bool TextLineReader::next(char* line, std::size_t capacity, bool* passed_over) noexcept {
  *passed_over = false;
  if (file_ == nullptr || failed_ || capacity == 0) return false;
  std::size_t kept = 0;
  bool read_any = false;
  bool unusable = false;
  int c = EOF;
  while ((c = std::getc(file_)) != EOF) {
    if (--left_ < 0) {
      failed_ = true;
      return false;
    }
    read_any = true;
    if (c == '\0' || kept + 1 >= capacity) {
      unusable = true;
    } else {
      line[kept++] = static_cast<char>(c);
    }
    if (c == '\n') break;
  }
  line[kept] = '\0';
  if (std::ferror(file_) != 0) {
    failed_ = true;
    return false;
  }
  if (!read_any) return false;
  ends_with_newline_ = c == '\n';
  *passed_over = unusable;
  return true;
}

}  // namespace tarnwick::platform
