/*
 * Reopens a download channel's window in large steps as the server's data uses it up.
 */
#include "transfer/receive_window.h"

namespace tarnwick {

void widen_receive_window(LIBSSH2_CHANNEL* channel) noexcept {
  const unsigned long open = libssh2_channel_window_read_ex(channel, nullptr, nullptr);
  // With 8 MiB and a slack of 2 MiB, 7 MiB open returns here and 6 MiB is topped up by 2 MiB.
  // Returning early also keeps the unsigned subtraction below from wrapping when more than 8 MiB
  // is open.
  if (open + kReceiveWindowSlack > kReceiveWindowBytes) return;
  libssh2_channel_receive_window_adjust2(channel, kReceiveWindowBytes - open, 1, nullptr);
}

}  // namespace tarnwick
