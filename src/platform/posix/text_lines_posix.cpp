#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text_lines.h"

namespace tarnwick::platform {

namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

bool append_to_text_file(const char* path, const char* text, std::size_t count,
                         unsigned create_mode) noexcept {
  // Created only when missing, and then known to be ours: a failed first line removes it again.
  bool created = false;
  int fd = ::open(path, kAppendFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path, kAppendFlags | O_CREAT | O_EXCL, static_cast<mode_t>(create_mode));
    created = fd >= 0;
  }
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  // One write with O_APPEND: another writer's line never lands inside ours. A full disk or a file
  // size limit takes part of it; the part is cut off again, or it would read as a damaged entry.
  const ssize_t written = ::write(fd, text, count);
  const bool whole = written == static_cast<ssize_t>(count);
  if (!whole && written > 0 && !created) {
    // Nothing to do if the cut fails: the write has already failed, and says so.
    (void)::ftruncate(fd, status.st_size);
  }
  const bool closed = ::close(fd) == 0;
  if (!whole && created) ::unlink(path);
  return whole && closed;
}

}  // namespace tarnwick::platform
