#include "session/session_lock.h"

#include "core/error.h"
#include "core/state.h"

namespace tarnwick {

SessionLock::SessionLock(Channel need) noexcept : guard_(g_lock), connected_(false) {
  const bool has_handle = need == Channel::Sftp ? g_sftp != nullptr : g_session != nullptr;
  connected_ = g_connected.load() != 0 && has_handle;
  if (!connected_) {
    guard_.unlock();
    set_error("not connected");
  }
}

}  // namespace tarnwick
