#include "session/server_status.h"

namespace tarnwick {

FailureReason sftp_failure_reason(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) noexcept {
  if (session == nullptr || sftp == nullptr ||
      libssh2_session_last_errno(session) != LIBSSH2_ERROR_SFTP_PROTOCOL) {
    return {};
  }
  return FailureReason::server_status(libssh2_sftp_last_error(sftp));
}

}  // namespace tarnwick
