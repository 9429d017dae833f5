// The C library's error numbers, which both platforms' file calls leave (the Windows
// implementation keeps them too, through the C runtime's file functions).
#include "platform/system_error.h"

#include <cerrno>

namespace tarnwick::platform {

namespace {

struct ErrorWord {
  int code;
  Reason reason;
};

constexpr ErrorWord kErrorWords[] = {
    {ENOENT, Reason::NoSuchFile},        {EACCES, Reason::PermissionDenied},
    {EPERM, Reason::PermissionDenied},   {EEXIST, Reason::FileExists},
    {ENOTDIR, Reason::NotADirectory},    {EISDIR, Reason::IsADirectory},
    {ENOSPC, Reason::NoSpace},           {ENAMETOOLONG, Reason::NameTooLong},
    {EMFILE, Reason::TooManyOpenFiles},  {EIO, Reason::InputOutput},
    {EROFS, Reason::ReadOnlyFileSystem}, {ENOTEMPTY, Reason::DirectoryNotEmpty},
    {ELOOP, Reason::LinkLoop},           {ETIMEDOUT, Reason::TimedOut},
#ifdef EDQUOT
    {EDQUOT, Reason::QuotaExceeded},
#endif
};

}  // namespace

FailureReason last_system_error() noexcept {
  const int code = errno;
  for (const ErrorWord& word : kErrorWords) {
    if (word.code == code) return FailureReason::system_error(word.reason);
  }
  return FailureReason::system_error(Reason::None);
}

}  // namespace tarnwick::platform
