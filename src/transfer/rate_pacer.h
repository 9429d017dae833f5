// The session's "rate_limit" for its transfers. After each block a transfer has moved, it waits
// until the bytes moved so far are no more than the rate allows since its copy began; the wait is
// cut into short slices with a look at the cancel flag between them, so a cancel still ends the
// transfer at its next block. What a transfer keeps in flight is held to about a second of the
// rate too, so the link does not see the whole read-ahead or upload window in one burst.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

class RatePacer {
 public:
  // bytes_per_second 0 or less: no limit, and the pacer never waits.
  explicit RatePacer(int32_t bytes_per_second = 0) noexcept;

  bool limited() const noexcept { return rate_ > 0; }
  // Counts bytes that reached the destination, then waits while they are ahead of the rate,
  // until they are due or a cancel is asked for.
  void add(int64_t bytes) noexcept;
  // What a transfer keeps in flight: `unlimited` without a limit; with one, a second of the rate,
  // at least one block and at most `unlimited`.
  std::size_t in_flight(std::size_t unlimited) const noexcept;

 private:
  int64_t rate_;
  int64_t moved_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tarnwick
