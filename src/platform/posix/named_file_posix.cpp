#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/named_file.h"

namespace tarnwick::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often a FIFO is tried again for a reader: opening its write end without waiting fails until
// one is there, and nothing announces its arrival.
constexpr int kReaderRetryMs = 10;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as fopen's files are

int remaining_ms(Clock::time_point deadline) noexcept {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Opened when path names a regular file (nothing is opened here), else why not.
NamedOpen regular_file_named(const char* path) noexcept {
  struct stat status;
  if (stat(path, &status) != 0) return errno == ENOENT ? NamedOpen::Missing : NamedOpen::Failed;
  return S_ISREG(status.st_mode) ? NamedOpen::Opened : NamedOpen::WrongType;
}

bool names_fifo(const char* path) noexcept {
  struct stat status;
  return stat(path, &status) == 0 && S_ISFIFO(status.st_mode);
}

// Opens path; a FIFO's write end is retried until a reader opens it or the deadline passes.
int open_without_waiting(const char* path, int flags, Clock::time_point deadline) noexcept {
  for (;;) {
    const int fd = ::open(path, flags, kNewFileMode);
    if (fd >= 0 || errno != ENXIO || (flags & O_ACCMODE) == O_RDONLY || !names_fifo(path)) {
      return fd;
    }
    const int left = remaining_ms(deadline);
    if (left == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    poll(nullptr, 0, left < kReaderRetryMs ? left : kReaderRetryMs);
  }
}

// A FIFO's read end opens at once; its first byte, or its writer closing, is what shows a writer.
bool await_writer(int fd, Clock::time_point deadline) noexcept {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

NamedOpen check_type(int fd, const NamedFileRule& rule, Clock::time_point deadline,
                     int64_t* size) noexcept {
  struct stat status;
  if (fstat(fd, &status) != 0) return NamedOpen::Failed;
  // Each refusal leaves the error a caller reads for its reason (platform/system_error.h).
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return NamedOpen::WrongType;
  }
  const bool regular = S_ISREG(status.st_mode);
  if (rule.use == NamedUse::Resumed && !regular) return NamedOpen::WrongType;
  if (rule.use == NamedUse::WholeFile) {
    if (!regular) {
      errno = EINVAL;
      return NamedOpen::WrongType;
    }
    if (status.st_size > rule.max_bytes) {
      errno = EFBIG;
      return NamedOpen::TooLarge;
    }
  }
  if (S_ISFIFO(status.st_mode) && rule.use == NamedUse::StreamedSource &&
      !await_writer(fd, deadline)) {
    errno = ETIMEDOUT;
    return NamedOpen::TimedOut;
  }
  if (size != nullptr) *size = regular ? static_cast<int64_t>(status.st_size) : 0;
  return NamedOpen::Opened;
}

}  // namespace

NamedOpen open_named_file(const char* path, const NamedFileRule& rule, std::FILE** out,
                          int64_t* size) noexcept {
  *out = nullptr;
  const auto deadline = Clock::now() + std::chrono::milliseconds(rule.timeout_ms);
  const bool writing = rule.use == NamedUse::Destination;
  const bool resuming = rule.use == NamedUse::Resumed;
  if (resuming) {
    const NamedOpen named = regular_file_named(path);
    if (named != NamedOpen::Opened) return named;
  }
  // Non-blocking, so neither a FIFO nor a device can hold the open; no terminal named here
  // becomes the process's controlling one.
  const int access = resuming ? O_RDWR : writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  const int fd = open_without_waiting(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, deadline);
  if (fd < 0) {
    if (errno == ENOENT) return NamedOpen::Missing;
    if (errno == EISDIR) return NamedOpen::WrongType;
    return errno == ETIMEDOUT ? NamedOpen::TimedOut : NamedOpen::Failed;
  }
  NamedOpen result = check_type(fd, rule, deadline, size);
  // From here reads and writes wait as the stream's callers expect.
  if (result == NamedOpen::Opened && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    result = NamedOpen::Failed;
  }
  if (result == NamedOpen::Opened) *out = fdopen(fd, resuming ? "r+b" : writing ? "wb" : "rb");
  if (*out != nullptr) return NamedOpen::Opened;
  ::close(fd);
  return result == NamedOpen::Opened ? NamedOpen::Failed : result;
}

}  // namespace tarnwick::platform
