#pragma once

#include <cstdint>
#include <ctime>

namespace tarnwick {

// Wall-clock milliseconds since the Unix epoch. The clock's status is deliberately not examined:
// CLOCK_REALTIME cannot fail on the platforms we run on, and a zeroed value only skews a figure.
inline int64_t now_ms() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tarnwick
