// The TCP connection a session runs on. The handle is wide enough for every platform's socket type
// (a descriptor here, a SOCKET elsewhere) and is handed to libssh2 as its native socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

enum class ConnectResult { Connected, Unresolved, Unreachable };

// Resolves host and tries each address once, in resolver order. timeout_ms bounds the connect and
// every later send and receive on the connection, and small packets go out at once (no Nagle
// delay). On Connected, out holds the open handle.
ConnectResult connect_tcp(const char* host, int32_t port, int32_t timeout_ms,
                          SocketHandle& out) noexcept;

// A receive for libssh2's transport: up to length bytes, and the count, 0 at the peer's end, or
// minus the system's error number (an interrupted call as EAGAIN), as libssh2's own receive does.
using Receive = std::ptrdiff_t (*)(SocketHandle handle, void* buffer, std::size_t length,
                                   int flags) noexcept;

// A receive that acknowledges a short read (an answer, not bulk data) at once, or nullptr where
// the system cannot (it needs TCP_QUICKACK) and libssh2's own receive serves. A server that leaves
// Nagle's algorithm on, as OpenSSH's sshd does for SFTP and SCP, holds its next small packet
// until that ACK; a delayed ACK stalled it by 40 ms at the channel open of every connect.
Receive answer_acknowledging_receive() noexcept;

// Waits up to timeout_ms until the connection can be read (readable) or written (writable), for a
// session driven without blocking. False when the time ran out with neither.
bool wait_socket(SocketHandle handle, bool readable, bool writable, int32_t timeout_ms) noexcept;

// Stops both directions of an open connection without releasing the handle, so a peer waiting on
// it sees the end at once; kNoSocket is ignored.
void stop_socket(SocketHandle handle) noexcept;

// Closes an open handle; kNoSocket is ignored.
void close_socket(SocketHandle handle) noexcept;

}  // namespace tarnwick::platform
