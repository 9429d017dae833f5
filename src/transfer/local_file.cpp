/*
 * Measures, classifies and closes the local stream of a transfer; only close() accepts a stream
 * that was never opened.
 */
#include "transfer/local_file.h"

#include <sys/stat.h>

namespace tarnwick {

int64_t LocalFile::measure() noexcept {
  if (std::fseek(file_, 0, SEEK_END) != 0) return 0;
  // ftell gives -1 on failure, which the last line turns into 0.
  const long end = std::ftell(file_);
  std::rewind(file_);
  return end > 0 ? end : 0;
}

bool LocalFile::is_regular_file() const noexcept {
  struct stat status;
  return fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode);
}

bool LocalFile::close() noexcept {
  if (file_ == nullptr) return true;
  const bool clean = std::fclose(file_) == 0;
  // fclose ends the stream even when it fails, so only the first close can report that failure.
  file_ = nullptr;
  return clean;
}

}  // namespace tarnwick
