// The parts of LocalFile that standard C streams serve alike on every platform; opening, measuring
// and the file-type check live in the platform's implementation.
#include "platform/local_file.h"

namespace tarnwick::platform {

std::size_t LocalFile::read(char* into, std::size_t count) noexcept {
  return std::fread(into, 1, count, file_);
}

bool LocalFile::read_failed() const noexcept { return std::ferror(file_) != 0; }

bool LocalFile::write(const char* from, std::size_t count) noexcept {
  return std::fwrite(from, 1, count, file_) == count;
}

bool LocalFile::close() noexcept {
  if (file_ == nullptr) return true;
  const bool clean = std::fclose(file_) == 0;
  file_ = nullptr;
  return clean;
}

}  // namespace tarnwick::platform
