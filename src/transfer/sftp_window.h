// The in-flight window of the SFTP transfers. libssh2 reads ahead only four times the buffer a
// read call passes, and a write call returns after the first acknowledgement, so the bytes in
// flight, and with them the speed on a long link, follow the size of each call. One window serves
// every SFTP transfer: they are serialised by the session lock.
#pragma once

#include <cstddef>

namespace tarnwick {

// Chosen by measurement through a relay adding 10 and 50 ms of round trip (bench/): see
// bench/README.md. The static buffer costs this much memory for the life of the process.
inline constexpr std::size_t kSftpWindowBytes = 4 * 1024 * 1024;

// The window's storage. Only the thread holding the session lock touches it.
char* sftp_window() noexcept;

}  // namespace tarnwick
