// The reason a server gave for the SFTP request that just failed. libssh2 keeps the status of the
// channel's last reply only until the next request begins (it resets it then), and it reports a
// status that way only as LIBSSH2_ERROR_SFTP_PROTOCOL: any other failure (a time-out, a lost
// channel, a reply it could not read) has no server status, even if an older one is still kept.
// So the status is read under g_lock, right after the failing call, before any other call on the
// channel.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "core/failure_reasons.h"

namespace tarnwick {

FailureReason sftp_failure_reason(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) noexcept;

}  // namespace tarnwick
