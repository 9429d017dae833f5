// The five requests that change the server's file system without moving file contents. Each is
// one SFTP call; they differ only in their argument check, the call, the message and the log line.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>

#include "core/error.h"
#include "core/formats.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/path_args.h"
#include "remote/remote.h"
#include "session/session_lock.h"

namespace tarnwick {

namespace {

constexpr int32_t kSuccess = 0;
constexpr int32_t kFailure = -1;
constexpr long kNewDirectoryMode = 0755;
// Sent only to servers speaking SFTP 5 or later; older ones decide about an existing target.
constexpr long kRenameFlags =
    LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;
constexpr AnyMessage<> kPathRequired = messages::kPathRequired;
constexpr AnyMessage<> kBothPathsRequired = messages::kRenamePathsRequired;

// What the call came to, and the server's reason when it failed.
struct Answer {
  int rc;
  FailureReason because;
};

// One SFTP call in the shared frame (session/session_lock.h): "not connected" before any argument
// check, and the message or log line written after the lock is given up.
template <typename Request, typename ReportFailure, typename LogSuccess>
int32_t run_request(bool arguments_present, AnyMessage<> missing_message, Request request,
                    ReportFailure report_failure, LogSuccess log_success) noexcept {
  return remote_call(
      NeededHandle::Sftp, [] { return kFailure; },
      [&] { return arguments_present ? AnyMessage<>() : missing_message; },
      [&](SessionLock& session) {
        const int rc = session.request(kRequestRefused, [&] { return request(session.sftp()); });
        return Answer{rc, rc != 0 ? session.sftp_failure() : FailureReason{}};
      },
      [&](const Answer& answer) {
        if (answer.rc != 0) {
          report_failure(answer.because);
          return kFailure;
        }
        log_success();
        return kSuccess;
      });
}

}  // namespace

int32_t remote_mkdir(const char* path) noexcept {
  return run_request(
      !is_missing(path), kPathRequired,
      [&](LIBSSH2_SFTP* sftp) {
        return libssh2_sftp_mkdir_ex(sftp, path, sftp_length(path), kNewDirectoryMode);
      },
      [&](FailureReason because) { set_error(because, messages::kRemoteMkdir, path); },
      [&] { log_add(formats::kLogMkdir, path); });
}

int32_t remote_rmdir(const char* path) noexcept {
  return run_request(
      !is_missing(path), kPathRequired,
      [&](LIBSSH2_SFTP* sftp) { return libssh2_sftp_rmdir_ex(sftp, path, sftp_length(path)); },
      [&](FailureReason because) { set_error(because, messages::kRemoteRmdir, path); },
      [&] { log_add(formats::kLogRmdir, path); });
}

int32_t remote_delete(const char* path) noexcept {
  return run_request(
      !is_missing(path), kPathRequired,
      [&](LIBSSH2_SFTP* sftp) { return libssh2_sftp_unlink_ex(sftp, path, sftp_length(path)); },
      [&](FailureReason because) { set_error(because, messages::kRemoteDelete, path); },
      [&] { log_add(formats::kLogDelete, path); });
}

int32_t remote_rename(const char* src, const char* dst) noexcept {
  return run_request(
      !is_missing(src) && !is_missing(dst), kBothPathsRequired,
      [&](LIBSSH2_SFTP* sftp) {
        return libssh2_sftp_rename_ex(sftp, src, sftp_length(src), dst, sftp_length(dst),
                                      kRenameFlags);
      },
      [&](FailureReason because) { set_error(because, messages::kRemoteRename, src, dst); },
      [&] { log_add(formats::kLogRename, src, dst); });
}

int32_t remote_chmod(const char* path, int32_t mode) noexcept {
  // All 32 bits of the mode go out as given: the server, not this library, decides what to keep.
  const auto mode_bits = static_cast<uint32_t>(mode);
  return run_request(
      !is_missing(path), kPathRequired,
      [&](LIBSSH2_SFTP* sftp) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attrs.permissions = mode_bits;
        return libssh2_sftp_stat_ex(sftp, path, sftp_length(path), LIBSSH2_SFTP_SETSTAT, &attrs);
      },
      [&](FailureReason because) { set_error(because, messages::kRemoteChmod, path); },
      [&] { log_add(formats::kLogChmod, mode_bits, path); });
}

}  // namespace tarnwick
