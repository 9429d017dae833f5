// The wall clock, as log lines and transfer figures use it, and a plain wait.
#pragma once

#include <cstdint>

namespace tarnwick::platform {

// Milliseconds since the Unix epoch: seconds * 1000 + nanoseconds / 1000000.
int64_t now_ms() noexcept;

// Lets the calling thread wait for about ms milliseconds (0 or less: not at all).
void sleep_ms(int32_t ms) noexcept;

}  // namespace tarnwick::platform
