// The activity log: a fixed ring of the last kLogSlots lines, in memory only.
#pragma once

#include <cstdint>

#include "core/capacities.h"

namespace tarnwick {

struct LogEntry {
  int64_t ts_ms;
  char line[kLogLineCapacity];
};

// Appends one line, formatted (and cut to 255 bytes) before the ring's lock is taken. Callable from
// any thread, with or without g_lock held; never fails.
void log_add(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));

// Writes the log array, oldest first, into g_json and returns it.
const char* log_to_json() noexcept;
void log_clear() noexcept;

}  // namespace tarnwick
