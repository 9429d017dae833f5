#include "named_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr std::size_t kBytesPerKiB = 1024;

// What was wrong with a file that opened: its type or its size. Empty when the open failed.
std::string flaw(const NamedFileText& file, std::size_t max_bytes) {
  switch (file.status) {
    case NamedFileStatus::NotAFile:
      return "not a regular file";
    case NamedFileStatus::TooLarge:
      return "larger than " + std::to_string(max_bytes / kBytesPerKiB) + " KiB";
    default:
      return "";
  }
}

}  // namespace

NamedFileText read_named_file(const std::string& path, std::size_t max_bytes) {
  NamedFileText out;
  // Non-blocking, so neither a FIFO nor a device can hold the open.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    out.error = errno;
    out.status = errno == ENOENT ? NamedFileStatus::Missing : NamedFileStatus::Unreadable;
    return out;
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) {
    out.error = errno;
    return out;
  }
  if (!S_ISREG(status.st_mode)) {
    out.status = NamedFileStatus::NotAFile;
    return out;
  }
  if (static_cast<std::size_t>(status.st_size) > max_bytes) {
    out.status = NamedFileStatus::TooLarge;
    return out;
  }
  // Room for what the fstat saw and one byte more, which tells a file that grew since; it may grow
  // up to one byte past the limit, which tells a file that grew too large.
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > max_bytes) break;
      text.resize(std::min(text.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) {
    out.status = NamedFileStatus::TooLarge;
    return out;
  }
  text.resize(got);
  out.text = std::move(text);
  out.status = NamedFileStatus::Read;
  return out;
}

std::string named_file_hint(const NamedFileText& file, std::size_t max_bytes) {
  const std::string found = flaw(file, max_bytes);
  return found.empty() ? "" : " (" + found + ")";
}

std::string named_file_reason(const NamedFileText& file, std::size_t max_bytes) {
  const std::string found = flaw(file, max_bytes);
  return found.empty() ? std::strerror(file.error != 0 ? file.error : EIO) : found;
}

}  // namespace cli
