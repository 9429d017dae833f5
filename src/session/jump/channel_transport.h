// The target's SSH session over a direct-tcpip channel of the jump host's session. libssh2's send
// and receive callbacks of the target's session read and write the channel without blocking; the
// target's session, blocking with its time-out, waits on the TCP socket under both.
#pragma once

#include <libssh2.h>

#include <cstdint>

#include "platform/network.h"

namespace tarnwick {

// Opens the channel from the logged-in jump host's session (blocking, bounded by its time-out) to
// host and port as the jump host resolves them. Null when the jump host refuses it.
LIBSSH2_CHANNEL* open_jump_channel(LIBSSH2_SESSION* jump, const char* host, int32_t port) noexcept;

// Before the target's handshake: the target's session sends and receives through channel, which
// belongs to jump. The jump host's session runs without blocking from here on; every wait the
// callbacks make is bounded by timeout_ms. One link per process, as there is one session.
void run_over_jump_channel(LIBSSH2_SESSION* target, LIBSSH2_SESSION* jump, LIBSSH2_CHANNEL* channel,
                           platform::SocketHandle sock, int32_t timeout_ms) noexcept;

// After the target's goodbye went into channel: waits, bounded by the time-out, until the jump
// host has passed it on and the target has ended its side. The jump host's own goodbye would
// otherwise end its forwarding before the target's had left it.
void pass_on_target_goodbye(LIBSSH2_CHANNEL* channel) noexcept;

// Once the target's session is freed: the callbacks no longer reach channel.
void end_jump_channel(const LIBSSH2_CHANNEL* channel) noexcept;

}  // namespace tarnwick
