#include "session/jump/channel_transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tarnwick {

namespace {

// The originator a direct-tcpip request names; the jump host only logs it.
constexpr const char kOriginatorHost[] = "127.0.0.1";
constexpr int kOriginatorPort = 0;
// What is read and dropped while the target's end is awaited (its last packets, if any).
constexpr std::size_t kDrainBytes = 4096;

struct ChannelLink {
  LIBSSH2_SESSION* jump = nullptr;
  LIBSSH2_CHANNEL* channel = nullptr;
  platform::SocketHandle sock = platform::kNoSocket;
  int32_t timeout_ms = 0;
};

// Written under g_lock by the connect and the teardown, read by the callbacks, which run only
// inside libssh2 calls on the target's session, under g_lock too.
ChannelLink g_link;

// A call on the channel gave EAGAIN. When the jump host's session waits for a direction other than
// the one the target's session will wait for (it polls for reading after a receive, for writing
// after a send), waits for it here: otherwise a window adjust that cannot leave would stall the
// receive to its time-out, and a send waiting for the peer's window would spin. True when it
// waited, so the call is worth trying once more.
bool wait_for_jump_host(int target_waits_for) noexcept {
  const int directions = libssh2_session_block_directions(g_link.jump);
  if ((directions & ~target_waits_for) == 0) return false;
  return platform::wait_socket(g_link.sock, (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0,
                               (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0,
                               g_link.timeout_ms);
}

// What the target's transport reads from a socket's errors: EAGAIN to wait, anything else ends it.
ssize_t as_socket_result(ssize_t channel_result) noexcept {
  return channel_result == LIBSSH2_ERROR_EAGAIN ? -EAGAIN : -ECONNRESET;
}

LIBSSH2_RECV_FUNC(receive_from_jump_channel) {
  (void)socket;
  (void)flags;
  (void)abstract;
  if (g_link.channel == nullptr) return -ENOTCONN;
  ssize_t n = libssh2_channel_read(g_link.channel, static_cast<char*>(buffer), length);
  if (n == LIBSSH2_ERROR_EAGAIN && wait_for_jump_host(LIBSSH2_SESSION_BLOCK_INBOUND)) {
    n = libssh2_channel_read(g_link.channel, static_cast<char*>(buffer), length);
  }
  return n >= 0 ? n : as_socket_result(n);
}

LIBSSH2_SEND_FUNC(send_to_jump_channel) {
  (void)socket;
  (void)flags;
  (void)abstract;
  if (g_link.channel == nullptr) return -ENOTCONN;
  ssize_t n = libssh2_channel_write(g_link.channel, static_cast<const char*>(buffer), length);
  if (n == LIBSSH2_ERROR_EAGAIN && wait_for_jump_host(LIBSSH2_SESSION_BLOCK_OUTBOUND)) {
    n = libssh2_channel_write(g_link.channel, static_cast<const char*>(buffer), length);
  }
  // A window the peer has not opened yet takes nothing: the target's session is to wait.
  if (n == 0 && length > 0) return -EAGAIN;
  return n >= 0 ? n : as_socket_result(n);
}

}  // namespace

LIBSSH2_CHANNEL* open_jump_channel(LIBSSH2_SESSION* jump, const char* host, int32_t port) noexcept {
  return libssh2_channel_direct_tcpip_ex(jump, host, static_cast<int>(port), kOriginatorHost,
                                         kOriginatorPort);
}

void run_over_jump_channel(LIBSSH2_SESSION* target, LIBSSH2_SESSION* jump, LIBSSH2_CHANNEL* channel,
                           platform::SocketHandle sock, int32_t timeout_ms) noexcept {
  libssh2_session_set_blocking(jump, 0);
  g_link = {jump, channel, sock, timeout_ms};
  libssh2_session_callback_set2(target, LIBSSH2_CALLBACK_RECV,
                                reinterpret_cast<libssh2_cb_generic*>(&receive_from_jump_channel));
  libssh2_session_callback_set2(target, LIBSSH2_CALLBACK_SEND,
                                reinterpret_cast<libssh2_cb_generic*>(&send_to_jump_channel));
}

void pass_on_target_goodbye(LIBSSH2_CHANNEL* channel) noexcept {
  if (g_link.channel != channel) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(g_link.timeout_ms);
  char scratch[kDrainBytes];
  while (libssh2_channel_eof(channel) == 0) {
    const ssize_t n = libssh2_channel_read(channel, scratch, sizeof scratch);
    if (n > 0) continue;
    if (n != LIBSSH2_ERROR_EAGAIN) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    const int directions = libssh2_session_block_directions(g_link.jump);
    platform::wait_socket(g_link.sock, true, (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0,
                          static_cast<int32_t>(std::max<long long>(left, 1)));
  }
}

void end_jump_channel(const LIBSSH2_CHANNEL* channel) noexcept {
  if (g_link.channel == channel) g_link = ChannelLink{};
}

}  // namespace tarnwick
