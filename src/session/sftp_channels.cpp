#include "session/sftp_channels.h"

#include <algorithm>

#include "session/session_health.h"

namespace tarnwick {

namespace {

std::chrono::milliseconds session_timeout(LIBSSH2_SESSION* session) noexcept {
  return std::chrono::milliseconds(libssh2_session_get_timeout(session));
}

}  // namespace

SftpChannels::SftpChannels(SessionLock& session, std::size_t limit) noexcept
    : session_(session),
      handles_(*session.handles_),
      limit_(std::clamp<std::size_t>(limit, 1, kSftpChannels)),
      last_progress_(std::chrono::steady_clock::now()) {
  libssh2_session_set_blocking(handles_.session, 0);
}

SftpChannels::~SftpChannels() {
  close_extras();
  libssh2_session_set_blocking(handles_.session, 1);
}

SftpChannels::Opening SftpChannels::open_more() noexcept {
  if (exhausted_ || count_ >= limit_ || !session_usable(handles_)) {
    exhausted_ = true;
    return Opening::Exhausted;
  }
  opening_ = true;
  LIBSSH2_SFTP* opened = libssh2_sftp_init(handles_.session);
  if (opened != nullptr) {
    opening_ = false;
    handles_.sftp[count_++] = opened;
    progressed();
    return Opening::Opened;
  }
  const int code = libssh2_session_last_errno(handles_.session);
  if (code == LIBSSH2_ERROR_EAGAIN) return Opening::Pending;
  opening_ = false;
  exhausted_ = true;
  // A server that grants no more channels (OpenSSH's MaxSessions) refuses the channel open; that
  // ends the opening, not the session.
  if (!loses_session(code)) {
    libssh2_session_set_last_error(handles_.session, LIBSSH2_ERROR_NONE, nullptr);
  }
  session_.note_failure();
  return Opening::Exhausted;
}

bool SftpChannels::wait() noexcept {
  const auto limit = session_timeout(handles_.session);
  const auto waited = std::chrono::steady_clock::now() - last_progress_;
  if (waited >= limit || !session_usable(handles_)) {
    if (session_usable(handles_)) {
      libssh2_session_set_last_error(handles_.session, LIBSSH2_ERROR_TIMEOUT,
                                     "timed out with every channel waiting");
      session_.note_failure();
    }
    return false;
  }
  const int directions = libssh2_session_block_directions(handles_.session);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - waited);
  platform::wait_socket(handles_.sock, true, (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0,
                        static_cast<int32_t>(std::max<long long>(left.count(), 1)));
  return true;
}

// The extras close together: each close waits a round trip for the server's, so one after the
// other would cost a round trip each. A channel whose close does not end within the time-out is
// left in the handles, where the session's teardown frees it; the session is then lost anyway.
void SftpChannels::close_extras() noexcept {
  // An opening half-way is finished first, so that its packets are not left half-sent.
  while (opening_ && open_more() == Opening::Pending && wait()) {
  }
  progressed();
  for (;;) {
    bool pending = false;
    for (std::size_t i = kMainSftpChannel + 1; i < count_; ++i) {
      if (handles_.sftp[i] == nullptr) continue;
      if (libssh2_sftp_shutdown(handles_.sftp[i]) == LIBSSH2_ERROR_EAGAIN) {
        pending = true;
      } else {
        handles_.sftp[i] = nullptr;
        progressed();
      }
    }
    if (!pending || !wait()) break;
  }
  count_ = 1;
}

}  // namespace tarnwick
