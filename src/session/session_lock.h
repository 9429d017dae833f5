// The frame every remote operation shares: take g_lock, then check that the session (and the
// handle the operation needs) is open. When it is not, the lock is released at once and
// "not connected" is left in g_error. While the lock is held, failures that lose the session are
// watched for (session/session_health.h); the last check is made when the lock is given up.
#pragma once

#include "core/locks.h"

namespace tarnwick {

enum class Channel { Sftp, Session };

class SessionLock {
 public:
  explicit SessionLock(Channel need) noexcept;
  ~SessionLock() { release(); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // False when there was no open session; the lock is then already released.
  bool connected() const noexcept { return connected_; }
  void release() noexcept;

 private:
  LockGuard guard_;
  Channel need_;
  bool connected_;
  bool watching_ = false;  // the session's failures are still to be checked
};

}  // namespace tarnwick
