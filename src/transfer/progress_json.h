// The JSON view of the progress record, computed from a copy so that no lock is held while the
// figures are worked out and the text is formatted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/progress.h"

namespace tarnwick {

struct ProgressRates {
  double percent;         // not capped: more bytes than announced read above 100
  int64_t bytes_per_sec;  // truncated toward zero
};

// The rate counts only what this call moved: bytes a resumed transfer found already in place
// (resumed_at) are part of the percent, not of the speed.
ProgressRates progress_rates(int64_t transferred, int64_t total, int64_t elapsed_ms,
                             int64_t resumed_at = 0) noexcept;

// Formats one record as the progress object, bounded by capacity and always terminated.
void write_progress_json(const TransferProgress& record, char* out, std::size_t capacity) noexcept;

}  // namespace tarnwick
