// The jump host as a connection of its own: its configuration, made from the target's jump_*
// keys, and the failure messages that name it.
#pragma once

#include "session/config/config.h"

namespace tarnwick {

// True when the configuration asks for a jump host.
bool uses_jump_host(const ConnectionConfig& config) noexcept;

// Fills jump (freshly made) with the jump host's connection: its host, port, user (the target's
// when none is given), credentials and trust. The time-out and the host-key rules (accepting and
// hashing new keys) are the target's.
void make_jump_config(const ConnectionConfig& target, ConnectionConfig& jump) noexcept;

// Rewrites the message just set for a failure on the jump host's side (jump is its configuration)
// as the jump host's, of the same kind: "login to jump host 'bastion' failed: authentication
// failed for user ...", "host key of jump host 'bastion' port 22 has changed: ...".
void name_jump_host_in_error(const ConnectionConfig& jump) noexcept;

}  // namespace tarnwick
