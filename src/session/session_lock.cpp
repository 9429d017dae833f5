#include "session/session_lock.h"

#include "core/error.h"
#include "core/state.h"
#include "session/session_health.h"

namespace tarnwick {

SessionLock::SessionLock(Channel need) noexcept : guard_(g_lock), need_(need), connected_(false) {
  const bool has_handle = need == Channel::Sftp ? g_sftp != nullptr : g_session != nullptr;
  connected_ = g_connected.load() != 0 && has_handle;
  if (!connected_) {
    guard_.unlock();
    set_error("not connected");
    return;
  }
  begin_session_calls();
  watching_ = true;
}

void SessionLock::release() noexcept {
  if (watching_) {
    note_session_failure(need_);
    watching_ = false;
  }
  guard_.unlock();
}

}  // namespace tarnwick
