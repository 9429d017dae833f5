// The wall clock, as log lines and transfer figures use it.
#pragma once

#include <cstdint>

namespace tarnwick::platform {

// Milliseconds since the Unix epoch: seconds * 1000 + nanoseconds / 1000000.
int64_t now_ms() noexcept;

}  // namespace tarnwick::platform
