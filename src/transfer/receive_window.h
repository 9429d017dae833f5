// How much the server may send on a download channel before it waits for us. libssh2 opens the
// SFTP and SCP channels with a 2 MiB window and tops it up to about that much, so a link carries
// at most 2 MiB per round trip: 40 MB/s at 50 ms, whatever the bandwidth.
#pragma once

#include <libssh2.h>

#include <cstddef>

namespace tarnwick {

// Chosen by measurement through a relay adding 10 and 50 ms of round trip (bench/README.md): the
// most an SFTP download keeps requested (libssh2 reads ahead at most 8 MiB), and for SCP enough
// to fill a 50 ms link at 150 MB/s. On loopback it changes nothing: the reader keeps up.
inline constexpr unsigned long kReceiveWindowBytes = 8ul * 1024 * 1024;
// Topped up once it has shrunk by this much, so a window adjustment goes out every few MiB
// rather than with every read.
inline constexpr unsigned long kReceiveWindowSlack = kReceiveWindowBytes / 4;

// Grants the server the rest of kReceiveWindowBytes when the window has shrunk by the slack.
// A failed adjustment shows up in the next read on the channel, so its result is not needed here.
void widen_receive_window(LIBSSH2_CHANNEL* channel) noexcept;

}  // namespace tarnwick
