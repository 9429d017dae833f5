// The in-flight window of the SFTP transfers. libssh2 reads ahead only four times the buffer a
// read call passes, and a write call returns after the first acknowledgement, so the bytes in
// flight, and with them the speed on a long link, follow the size of each call. One window serves
// every SFTP transfer: they are serialised by the session lock.
#pragma once

#include <cstddef>

namespace tarnwick {

// Chosen by measurement on loopback and through a relay adding 10 and 50 ms of round trip (see
// bench/README.md): a download call of this size lets libssh2 keep 8 MiB of reads in flight, its
// ceiling. The static buffer costs this much memory for the life of the process.
inline constexpr std::size_t kSftpWindowBytes = 4 * 1024 * 1024;

// An upload keeps at most this much unacknowledged, just under the 2 MiB channel window that
// OpenSSH grants: more waits on the server's window adjustments and measured half as fast on
// loopback. The 64 KiB left over cover the requests' headers and what the server has taken but
// not yet handed back (it does so every 96 KiB). 192 KiB more than the 2 MiB - 256 KiB used
// before moved 5 % more over a 50 ms link and the same on loopback.
inline constexpr std::size_t kSftpUploadInFlightBytes = 2 * 1024 * 1024 - 64 * 1024;
// Topped up once a quarter of what may be in flight is acknowledged, so the bytes in flight stay
// close to the limit.
constexpr std::size_t upload_refill_at(std::size_t in_flight) noexcept { return in_flight / 4 * 3; }

// The window's storage. Only the thread holding the session lock touches it.
char* sftp_window() noexcept;

}  // namespace tarnwick
