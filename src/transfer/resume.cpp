#include "transfer/resume.h"

#include <algorithm>
#include <cstring>

#include "core/formats.h"
#include "core/log.h"
#include "core/path_args.h"
#include "transfer/sftp_window.h"

namespace tarnwick {

namespace {

static_assert(2 * kResumeTailBytes <= kSftpWindowBytes, "both tails fit the window");

// The two tails side by side in the transfer window, which no copy uses yet.
struct Tails {
  char* local = sftp_window();
  char* remote = sftp_window() + kResumeTailBytes;
};

// Reads exactly count bytes at offset from an open remote file.
bool read_remote_at(SessionLock& session, LIBSSH2_SFTP_HANDLE* handle, int64_t offset, char* into,
                    std::size_t count) noexcept {
  libssh2_sftp_seek64(handle, static_cast<libssh2_uint64_t>(offset));
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = session.request<ssize_t>(
        kRequestRefused, [&] { return libssh2_sftp_read(handle, into + got, count - got); });
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The remote file of an upload's tail check, read-only, closed on every path.
class RemoteReader {
 public:
  RemoteReader(SessionLock& session, const char* path) noexcept
      : handle_(session.request<LIBSSH2_SFTP_HANDLE*>(nullptr, [&] {
          return libssh2_sftp_open_ex(session.sftp(), path, sftp_length(path), LIBSSH2_FXF_READ, 0,
                                      LIBSSH2_SFTP_OPENFILE);
        })) {}
  ~RemoteReader() {
    if (handle_ != nullptr) libssh2_sftp_close_handle(handle_);
  }
  RemoteReader(const RemoteReader&) = delete;
  RemoteReader& operator=(const RemoteReader&) = delete;

  LIBSSH2_SFTP_HANDLE* handle() const noexcept { return handle_; }

 private:
  LIBSSH2_SFTP_HANDLE* handle_;
};

// The verdict on a partial destination of partial_size bytes against a source of source_size,
// before anything is read.
ResumeReason by_sizes(int64_t partial_size, int64_t source_size) noexcept {
  if (source_size <= 0) return ResumeReason::SizeUnknown;
  if (partial_size <= 0) return ResumeReason::NoPartial;
  if (partial_size >= source_size) return ResumeReason::NotShorter;
  return ResumeReason::TailMatches;
}

struct TailRange {
  int64_t offset;
  std::size_t count;
};

TailRange tail_of(int64_t partial_size) noexcept {
  const auto count = static_cast<std::size_t>(
      std::min<int64_t>(partial_size, static_cast<int64_t>(kResumeTailBytes)));
  return {partial_size - static_cast<int64_t>(count), count};
}

}  // namespace

const char* resume_reason_text(ResumeReason reason) noexcept {
  switch (reason) {
    case ResumeReason::TailMatches:
      return "tail matches";
    case ResumeReason::NoPartial:
      return "no partial file";
    case ResumeReason::NotShorter:
      return "partial not shorter";
    case ResumeReason::TailDiffers:
      return "tail differs";
    case ResumeReason::NotRegularFile:
      return "not a regular file";
    case ResumeReason::SizeUnknown:
      return "size unknown";
    case ResumeReason::TailUnread:
      return "tail unreadable";
    case ResumeReason::ScpFromStart:
      return "scp starts at 0";
  }
  return "";
}

ResumePoint resume_download(SessionLock& session, LIBSSH2_SFTP_HANDLE* remote, int64_t remote_size,
                            const char* local_path, platform::LocalFile& local) noexcept {
  int64_t partial_size = 0;
  switch (local.open_for_resuming(local_path, partial_size)) {
    case platform::NamedOpen::Opened:
      break;
    case platform::NamedOpen::WrongType:
      return {0, ResumeReason::NotRegularFile};
    default:
      return {0, ResumeReason::NoPartial};
  }
  ResumeReason reason = by_sizes(partial_size, remote_size);
  if (reason == ResumeReason::TailMatches) {
    const TailRange tail = tail_of(partial_size);
    const Tails tails;
    if (!local.read_at(tail.offset, tails.local, tail.count) ||
        !read_remote_at(session, remote, tail.offset, tails.remote, tail.count)) {
      reason = ResumeReason::TailUnread;
    } else if (std::memcmp(tails.local, tails.remote, tail.count) != 0) {
      reason = ResumeReason::TailDiffers;
    } else if (!local.seek_to(partial_size)) {
      reason = ResumeReason::TailUnread;
    }
  }
  if (reason != ResumeReason::TailMatches) {
    local.close();
    libssh2_sftp_seek64(remote, 0);
    return {0, reason};
  }
  libssh2_sftp_seek64(remote, static_cast<libssh2_uint64_t>(partial_size));
  return {partial_size, reason};
}

ResumePoint resume_upload(SessionLock& session, const char* remote_path, platform::LocalFile& local,
                          int64_t local_size) noexcept {
  // Only a regular file can be read back at an offset.
  if (!local.is_regular_file()) return {0, ResumeReason::NotRegularFile};
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  const int rc = session.request(kRequestRefused, [&] {
    return libssh2_sftp_stat_ex(session.sftp(), remote_path, sftp_length(remote_path),
                                LIBSSH2_SFTP_STAT, &attrs);
  });
  if (rc != 0 || (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) == 0) return {0, ResumeReason::NoPartial};
  if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
      !LIBSSH2_SFTP_S_ISREG(attrs.permissions)) {
    return {0, ResumeReason::NotRegularFile};
  }
  const auto partial_size = static_cast<int64_t>(attrs.filesize);
  ResumeReason reason = by_sizes(partial_size, local_size);
  if (reason == ResumeReason::SizeUnknown) reason = ResumeReason::NotShorter;  // an empty source
  if (reason == ResumeReason::TailMatches) {
    const TailRange tail = tail_of(partial_size);
    const Tails tails;
    const RemoteReader reader(session, remote_path);
    if (reader.handle() == nullptr || !local.read_at(tail.offset, tails.local, tail.count) ||
        !read_remote_at(session, reader.handle(), tail.offset, tails.remote, tail.count)) {
      reason = ResumeReason::TailUnread;
    } else if (std::memcmp(tails.local, tails.remote, tail.count) != 0) {
      reason = ResumeReason::TailDiffers;
    }
  }
  const int64_t offset = reason == ResumeReason::TailMatches ? partial_size : 0;
  if (local.seek_to(offset)) return {offset, reason};
  local.seek_to(0);
  return {0, ResumeReason::TailUnread};
}

void log_resume(const char* destination, const ResumePoint& point) noexcept {
  log_add(formats::kLogResume, destination, static_cast<long long>(point.offset),
          resume_reason_text(point.reason));
}

}  // namespace tarnwick
