// The one session's libssh2 handles, and the only two ways to reach them: both hold g_lock for as
// long as they live, so "libssh2 is only called with g_lock held" follows from the types.
//
// SessionLock is the frame every remote operation shares, written once in remote_call below: take
// g_lock, then check that the session (and the handle the operation needs) is open. When it is not,
// the lock is released at once and "not connected" is left in g_error. While the lock is held,
// failures that lose the session are watched for (session/session_health.h); the last check is made
// when the lock is given up.
//
// SessionOwner is for the session's own lifecycle (connect, disconnect) alone: only
// session_connect and session_disconnect can make one. A Connection (session/connection.h), which
// creates and frees the handles, can be made only with an owner in hand, and goes out of scope
// before it; so every handle of the session is created and freed under g_lock. The objects an
// operation opens on the session (a remote file, a directory, an SCP channel, the ends of a
// transfer) are made after its SessionLock and destroyed before it is released, by the frame that
// runs the operation.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/locks.h"
#include "session/connection.h"
#include "session/server_status.h"
#include "session/session_handles.h"
#include "session/session_health.h"

namespace tarnwick {

// True while a session is open. Written under g_lock; read also without it, by the calls that never
// wait for a transfer.
bool session_open() noexcept;

int32_t session_connect(const char* config_json) noexcept;
int32_t session_disconnect() noexcept;

class SessionOwner {
 public:
  SessionOwner(const SessionOwner&) = delete;
  SessionOwner& operator=(const SessionOwner&) = delete;

  // Closes the open session, if any, releasing its connection.
  void close() noexcept;
  // Makes a complete connection the open session; `connection` is left empty.
  void install(Connection& connection) noexcept;
  // Gives g_lock up before the scope ends; nothing of the session may be touched after.
  void release() noexcept { guard_.unlock(); }

 private:
  friend int32_t session_connect(const char* config_json) noexcept;
  friend int32_t session_disconnect() noexcept;
  SessionOwner() noexcept;

  LockGuard guard_;
};

class SessionLock {
 public:
  explicit SessionLock(NeededHandle need) noexcept;
  ~SessionLock() { release(); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // False when there was no open session; the lock is then already released.
  bool connected() const noexcept { return handles_ != nullptr; }
  void release() noexcept;

  // The handles, for libssh2 calls while the lock is held (connected() true, not yet released).
  LIBSSH2_SFTP* sftp() const noexcept { return handles_->sftp[kMainSftpChannel]; }
  LIBSSH2_SESSION* session() const noexcept { return handles_->session; }
  bool strict_listing() const noexcept { return handles_->strict_listing; }
  const TreeSettings& trees() const noexcept { return handles_->trees; }
  const TransferSettings& transfers() const noexcept { return handles_->transfers; }
  int32_t rate_limit() const noexcept { return handles_->rate_limit; }
  PagedListing& paged_listing() noexcept { return handles_->paged; }

  // One request on the session: on a lost session it is not made and `refused` comes back at
  // once; otherwise it is made, and a failure that loses the session is noted.
  template <typename Result, typename Request>
  Result request(Result refused, Request call) noexcept;
  // After libssh2 calls made outside request(): notes a failure that loses the session.
  void note_failure() noexcept;
  // Right after a request on the main SFTP channel failed: the server's status for it, if the
  // failure was one (session/server_status.h).
  FailureReason sftp_failure() const noexcept {
    return sftp_failure_reason(handles_->session, handles_->sftp[kMainSftpChannel]);
  }

 private:
  friend class SftpChannels;  // opens and closes the call's extra channels in the handles

  LockGuard guard_;
  NeededHandle need_;
  SessionHandles* handles_ = nullptr;  // null when not connected or once released
};

template <typename Result, typename Request>
Result SessionLock::request(Result refused, Request call) noexcept {
  if (!session_usable(*handles_)) return refused;
  Result result = call();
  note_failure();
  return result;
}

// What an operation without arguments to check passes as its check.
inline AnyMessage<> no_argument_check() noexcept { return {}; }

// Runs one remote operation in the frame every one of them shares: the message is cleared, g_lock
// taken and the session checked (on none, "not connected" and refused()). Under the lock the
// operation's argument check runs (a message, or null when the arguments serve; on a message, the
// lock is given up, the message set and refused() returned), then its calls, which make every
// object they open on the session and destroy it before they return. Then the lock is given up,
// and after() turns what the calls came to into the result, writing the messages and log lines.
template <typename Refused, typename Check, typename Calls, typename After>
auto remote_call(NeededHandle need, Refused refused, Check check, Calls calls, After after) noexcept
    -> decltype(refused()) {
  clear_error();
  SessionLock session(need);
  if (!session.connected()) return refused();
  if (const auto missing = check()) {
    session.release();
    set_error(missing);
    return refused();
  }
  const auto done = calls(session);
  session.release();
  return after(done);
}

}  // namespace tarnwick
