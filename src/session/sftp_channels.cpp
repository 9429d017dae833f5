#include "session/sftp_channels.h"

#include <algorithm>

#include "session/session_health.h"

namespace tarnwick {

namespace {

std::chrono::milliseconds session_timeout(LIBSSH2_SESSION* session) noexcept {
  return std::chrono::milliseconds(libssh2_session_get_timeout(session));
}

// The longest one wait on the socket lasts. A call on one channel reads whatever the socket holds
// and queues it for the channel it belongs to, so a channel already stepped in the same round can
// have its answer (or, for an upload, a wider window) in hand while the socket stays silent: a
// wait for the socket alone would then last until the time-out. After a slice every channel is
// stepped again.
constexpr std::chrono::milliseconds kWaitSlice{50};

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

SftpChannels::Opening SftpChannels::open_more(std::size_t at_once) noexcept {
  // A caller that wanted one more channel looks at the one just opened before asking again.
  if (step_openings()) return Opening::Opened;
  bool opened = false;
  for (Start& start : starts_) {
    if (exhausted_ || under_way_ >= at_once) break;
    if (count_ + under_way_ >= limit_ || !session_usable(handles_)) {
      exhausted_ = true;
      break;
    }
    if (start.under_way) continue;
    if (start.state == nullptr) start.state.reset(libssh2_sftp_start_new(handles_.session));
    if (start.state == nullptr) {
      exhausted_ = true;
      break;
    }
    start.under_way = true;
    ++under_way_;
    opened |= step(start);
  }
  if (opened) return Opening::Opened;
  return opening() ? Opening::Pending : Opening::Exhausted;
}

bool SftpChannels::step_openings() noexcept {
  bool opened = false;
  for (Start& start : starts_) {
    if (start.under_way) opened |= step(start);
  }
  return opened;
}

bool SftpChannels::step(Start& start) noexcept {
  LIBSSH2_SFTP* opened = libssh2_sftp_init_ex(start.state.get());
  if (opened == nullptr && libssh2_session_last_errno(handles_.session) == LIBSSH2_ERROR_EAGAIN) {
    return false;
  }
  start.under_way = false;
  --under_way_;
  if (opened != nullptr) {
    handles_.sftp[count_++] = opened;
    progressed();
    return true;
  }
  const int code = libssh2_session_last_errno(handles_.session);
  exhausted_ = true;
  // A server that grants no more channels (OpenSSH's MaxSessions) refuses the channel open; that
  // ends the opening, not the session. Openings still under way go on: each may yet be granted.
  if (!loses_session(code)) {
    libssh2_session_set_last_error(handles_.session, LIBSSH2_ERROR_NONE, nullptr);
  }
  session_.note_failure();
  return false;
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
  const auto left =
      std::min(kWaitSlice, std::chrono::duration_cast<std::chrono::milliseconds>(limit - waited));
  platform::wait_socket(handles_.sock, true, (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0,
                        static_cast<int32_t>(std::max<long long>(left.count(), 1)));
  return true;
}

// The extras close together: each close waits a round trip for the server's, so one after the
// other would cost a round trip each. A channel whose close does not end within the time-out is
// left in the handles, where the session's teardown frees it; the session is then lost anyway.
void SftpChannels::close_extras() noexcept {
  // Openings half-way are finished first, so that their packets are not left half-sent.
  while (opening()) {
    if (!step_openings() && opening() && !wait()) break;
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
