// The one session's libssh2 handles, and the only two ways to reach them: both hold g_lock for as
// long as they live, so "libssh2 is only called with g_lock held" follows from the types.
//
// SessionLock is the frame every remote operation shares: take g_lock, then check that the session
// (and the handle the operation needs) is open. When it is not, the lock is released at once and
// "not connected" is left in g_error. While the lock is held, failures that lose the session are
// watched for (session/session_health.h); the last check is made when the lock is given up.
//
// SessionOwner is for the session's own lifecycle (connect, disconnect), which creates and frees
// the handles.
#pragma once

#include "core/locks.h"
#include "session/session_handles.h"
#include "session/session_health.h"

namespace tarnwick {

// True while a session is open. Written under g_lock; read also without it, by the calls that never
// wait for a transfer.
bool session_open() noexcept;

class SessionOwner {
 public:
  SessionOwner() noexcept;
  SessionOwner(const SessionOwner&) = delete;
  SessionOwner& operator=(const SessionOwner&) = delete;

  SessionHandles& handles() noexcept;
  void set_open(bool open) noexcept;
  // Gives g_lock up before the scope ends; the handles must not be touched after.
  void release() noexcept { guard_.unlock(); }

 private:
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
  LIBSSH2_SFTP* sftp() const noexcept { return handles_->sftp; }
  LIBSSH2_SESSION* session() const noexcept { return handles_->session; }
  bool strict_listing() const noexcept { return handles_->strict_listing; }

  // One request on the session: on a lost session it is not made and `refused` comes back at
  // once; otherwise it is made, and a failure that loses the session is noted.
  template <typename Result, typename Request>
  Result request(Result refused, Request call) noexcept;
  // After libssh2 calls made outside request(): notes a failure that loses the session.
  void note_failure() noexcept;

 private:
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

}  // namespace tarnwick
