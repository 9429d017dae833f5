/*
 * Opens text files for line reading and appends to them, close-on-exec in both cases.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/text_lines.h"

namespace tarnwick::platform {

TextFileOpen TextLineReader::open(const char* path) noexcept {
  file_ = std::fopen(path, "re");
  if (file_ != nullptr) return TextFileOpen::Opened;
  // ENOENT also covers a missing parent folder or a dangling link.
  return errno == ENOENT ? TextFileOpen::Missing : TextFileOpen::Unreadable;
}

bool append_to_text_file(const char* path, const char* text, std::size_t count,
                         unsigned create_mode) noexcept {
  // create_mode applies only to a newly created file, less the umask.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                        static_cast<mode_t>(create_mode));
  if (fd < 0) return false;
  // One write with O_APPEND: another writer's line never lands inside ours.
  const ssize_t written = ::write(fd, text, count);
  const bool closed = ::close(fd) == 0;
  // A short write returns false, yet its bytes stay appended.
  return written == static_cast<ssize_t>(count) && closed;
}

}  // namespace tarnwick::platform
