// The frame every remote operation shares: take g_lock, then check that the session (and the
// handle the operation needs) is open. When it is not, the lock is released at once and
// "not connected" is left in g_error.
#pragma once

#include "core/locks.h"

namespace tarnwick {

enum class Channel { Sftp, Session };

class SessionLock {
 public:
  explicit SessionLock(Channel need) noexcept;
  // False when there was no open session; the lock is then already released.
  bool connected() const noexcept { return connected_; }
  void release() noexcept { guard_.unlock(); }

 private:
  LockGuard guard_;
  bool connected_;
};

}  // namespace tarnwick
