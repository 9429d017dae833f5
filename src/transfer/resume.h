// Continuing a transfer whose destination already holds the start of the source ("resume" key).
// A shorter destination is continued only when its last bytes (up to kResumeTailBytes) equal the
// same range of the source; anything else is copied from the start. A change further back than
// that tail cannot be seen.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstddef>
#include <cstdint>

#include "platform/local_file.h"
#include "session/session_lock.h"

namespace tarnwick {

// How much of the partial file's end is compared with the source.
inline constexpr std::size_t kResumeTailBytes = 64 * 1024;

enum class ResumeReason {
  TailMatches,     // continued at the partial file's end
  NoPartial,       // nothing (or nothing but an empty file) at the destination
  NotShorter,      // the destination is as long as the source or longer
  TailDiffers,     // the destination's tail is not the source's
  NotRegularFile,  // the local end is no regular file: it is never resumed into or read back
  SizeUnknown,     // the source's size is unknown, so there is no end to compare against
  TailUnread,      // the tail of either end could not be read
  ScpFromStart,    // SCP cannot start at an offset
};

// Where a transfer starts: offset is the first byte it copies, every byte before it being at the
// destination already. It is an input of the copy, so a copy in several parts starts there too.
struct ResumePoint {
  int64_t offset = 0;
  ResumeReason reason = ResumeReason::NoPartial;
};

const char* resume_reason_text(ResumeReason reason) noexcept;

// A download whose remote file is open for reading and announced remote_size bytes: looks at
// local_path. On TailMatches, local is open at local_path for writing at the offset and the remote
// handle is there too; otherwise local is closed and the remote handle is back at byte 0.
ResumePoint resume_download(SessionLock& session, LIBSSH2_SFTP_HANDLE* remote, int64_t remote_size,
                            const char* local_path, platform::LocalFile& local) noexcept;

// An upload whose local source is open and measured local_size bytes: looks at remote_path. On
// TailMatches the local file is positioned at the offset (the caller opens the remote file
// without truncating it and seeks there); otherwise it is back at its start.
ResumePoint resume_upload(SessionLock& session, const char* remote_path, platform::LocalFile& local,
                          int64_t local_size) noexcept;

// The resume line, naming the destination.
void log_resume(const char* destination, const ResumePoint& point) noexcept;

}  // namespace tarnwick
