// The parts of LocalFile that standard C streams serve alike on every platform; opening, measuring
// and the file-type check live in the platform's implementation.
#include "platform/local_file.h"

namespace tarnwick::platform {

std::size_t LocalFile::read(char* into, std::size_t count) noexcept {
  return std::fread(into, 1, count, file_);
}

bool LocalFile::read_failed() const noexcept { return std::ferror(file_) != 0; }

bool LocalFile::has_exact_size() noexcept {
  if (!is_regular_file()) return false;
  const int64_t size = measure();
  if (size != 0) return true;
  // measure() gives 0 also when the seek fails; either way only an empty read proves 0 bytes.
  char probe;
  const bool empty = std::fread(&probe, 1, 1, file_) == 0 && !read_failed();
  std::rewind(file_);
  return empty;
}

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
