#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/formats.h"
#include "core/json.h"
#include "core/locks.h"
#include "core/state.h"
#include "platform/clock.h"

namespace tarnwick {

namespace {
LogEntry g_log[kLogSlots];
int32_t g_log_head = 0;
int32_t g_log_count = 0;
}  // namespace

void log_add(const char* fmt, ...) noexcept {
  char line[kLogLineCapacity];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);

  LockGuard guard(g_log_lock);
  LogEntry* slot;
  if (g_log_count == kLogSlots) {
    slot = &g_log[g_log_head];
    g_log_head = (g_log_head + 1) % kLogSlots;
  } else {
    slot = &g_log[(g_log_head + g_log_count) % kLogSlots];
    ++g_log_count;
  }
  // The clock is read after the slot is claimed, so times never decrease along the ring.
  slot->ts_ms = platform::now_ms();
  std::memcpy(slot->line, line, std::strlen(line) + 1);
}

const char* log_to_json() noexcept {
  LockGuard guard(g_log_lock);
  JsonArrayBuilder array(g_json);
  char escaped[kEscapeShort];
  for (int32_t i = 0; i < g_log_count; ++i) {
    const LogEntry& entry = g_log[(g_log_head + i) % kLogSlots];
    json_escape(escaped, sizeof escaped, entry.line);
    // The log ends at the first entry that does not fit, so it never skips a line.
    if (!array.add(std::strlen(escaped), kLogEntryReserve, formats::kLogEntry,
                   static_cast<long long>(entry.ts_ms), escaped)) {
      break;
    }
  }
  array.close();
  return g_json;
}

void log_clear() noexcept {
  LockGuard guard(g_log_lock);
  g_log_count = 0;
  g_log_head = 0;
}

}  // namespace tarnwick
