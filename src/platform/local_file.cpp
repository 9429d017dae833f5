// The parts of LocalFile that standard C streams serve alike on every platform; opening for
// writing, measuring and the file-type check live in the platform's implementation.
#include "platform/local_file.h"

namespace tarnwick::platform {

// Unbuffered: the copy already moves whole blocks, so each read or write goes straight to one
// system call instead of being split around a small stream buffer.
bool LocalFile::open_for_reading(const char* path, NamedUse source, int32_t timeout_ms) noexcept {
  if (open_named_file(path, {source, 0, timeout_ms}, &file_) != NamedOpen::Opened) return false;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  return true;
}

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

bool LocalFile::read_at(int64_t offset, char* into, std::size_t count) noexcept {
  return seek_to(offset) && std::fread(into, 1, count, file_) == count;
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
