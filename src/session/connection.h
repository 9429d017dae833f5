// The connection under one session: its socket, its LIBSSH2_SESSION and its SFTP channels, owned
// together and released together. Connect builds one in a local, step by step; a step that fails
// just returns, and the destructor releases whatever exists. Only a complete connection is handed
// to the session slot (SessionOwner::install), so no failure path needs a teardown of its own.
#pragma once

#include "session/session_handles.h"

namespace tarnwick {

class SessionOwner;

class Connection {
 public:
  // Proof that g_lock is held: a connection is made, and so destroyed, only under the lifecycle's
  // SessionOwner (session/session_lock.h).
  explicit Connection(const SessionOwner&) noexcept {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SessionHandles& handles() noexcept { return handles_; }

 private:
  friend class SessionOwner;  // moves the handles into and out of the session slot
  SessionHandles handles_;
};

}  // namespace tarnwick
