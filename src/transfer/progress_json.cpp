#include "transfer/progress_json.h"

#include <cstdio>

#include "core/formats.h"
#include "core/json.h"
#include "core/state.h"
#include "transfer/transfer.h"

namespace tarnwick {

namespace {

constexpr double kPercentScale = 100.0;
constexpr double kMillisPerSecond = 1000.0;

const char* json_bool(int32_t flag) noexcept { return flag != 0 ? "true" : "false"; }

}  // namespace

ProgressRates progress_rates(int64_t transferred, int64_t total, int64_t elapsed_ms,
                             int64_t resumed_at) noexcept {
  ProgressRates rates{0.0, 0};
  if (total >= 1) {
    rates.percent = static_cast<double>(transferred) * kPercentScale / static_cast<double>(total);
  }
  if (elapsed_ms >= 1) {
    rates.bytes_per_sec = static_cast<int64_t>(static_cast<double>(transferred - resumed_at) *
                                               kMillisPerSecond / static_cast<double>(elapsed_ms));
  }
  return rates;
}

void write_progress_json(const TransferProgress& record, char* out, std::size_t capacity) noexcept {
  const ProgressRates rates =
      progress_rates(record.transferred, record.total, record.elapsed_ms, record.resumed_at);
  char name[kEscapeMedium];
  json_escape(name, sizeof name, record.name);
  char error[kEscapeShort];
  json_escape(error, sizeof error, record.error);
  const int length = std::snprintf(
      out, capacity, formats::kProgress, json_bool(record.active),
      record.upload != 0 ? "upload" : "download", name, static_cast<long long>(record.transferred),
      static_cast<long long>(record.total), rates.percent,
      static_cast<long long>(rates.bytes_per_sec), static_cast<long long>(record.elapsed_ms),
      json_bool(record.cancelled), json_bool(record.finished), error);
  if (record.shows_files == 0 || length <= 0 || static_cast<std::size_t>(length) >= capacity)
    return;
  // Short enough that the tail always fits behind the longest name and outcome text.
  char current[kEscapeShort];
  json_escape(current, sizeof current, record.current);
  const std::size_t brace = static_cast<std::size_t>(length) - 1;
  std::snprintf(out + brace, capacity - brace, formats::kProgressFilesTail,
                static_cast<long long>(record.files_done),
                static_cast<long long>(record.files_total),
                static_cast<long long>(record.files_skipped), current);
}

const char* progress_to_json() noexcept {
  const TransferProgress snapshot = progress_snapshot();
  write_progress_json(snapshot, g_info, sizeof g_info);
  return g_info;
}

}  // namespace tarnwick
