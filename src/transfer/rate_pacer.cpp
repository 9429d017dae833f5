#include "transfer/rate_pacer.h"

#include <algorithm>

#include "core/capacities.h"
#include "platform/clock.h"
#include "transfer/progress.h"

namespace tarnwick {

namespace {

// The longest single wait: how late a cancel made during a wait is seen at most.
constexpr int64_t kPaceSliceMs = 10;
constexpr int64_t kMillisPerSecond = 1000;

}  // namespace

RatePacer::RatePacer(int32_t bytes_per_second) noexcept
    : rate_(bytes_per_second), start_(std::chrono::steady_clock::now()) {}

void RatePacer::add(int64_t bytes) noexcept {
  moved_ += bytes;
  if (!limited()) return;
  const int64_t due_ms = moved_ * kMillisPerSecond / rate_;
  for (;;) {
    const int64_t elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count();
    if (elapsed_ms >= due_ms || cancel_requested()) return;
    platform::sleep_ms(static_cast<int32_t>(std::min(due_ms - elapsed_ms, kPaceSliceMs)));
  }
}

std::size_t RatePacer::in_flight(std::size_t unlimited) const noexcept {
  if (!limited()) return unlimited;
  return std::clamp(static_cast<std::size_t>(rate_), std::min(kTransferBlock, unlimited),
                    unlimited);
}

}  // namespace tarnwick
