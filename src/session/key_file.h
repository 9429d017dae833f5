// Whether a key path names something libssh2 can read as a key file: a regular file of at most
// kMaxKeyFileBytes. A FIFO, a device such as /dev/zero or a huge file would keep libssh2 reading
// (or waiting) without a time-out while the session lock is held.
#pragma once

namespace tarnwick {

bool is_key_file(const char* path) noexcept;

}  // namespace tarnwick
