#include "core/error.h"

#include <cstdarg>
#include <cstdio>

#include "core/locks.h"

namespace tarnwick {

char g_error[kErrorCapacity];

namespace {
// Calls on different threads (a transfer and a UI thread's local listing, say) both write the one
// message buffer; the lock keeps two writes from interleaving. A leaf (core/locks.h).
OrderedMutex g_error_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Leaf};
}  // namespace

void set_error(const char* fmt, ...) noexcept {
  char message[kErrorCapacity];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  LockGuard guard(g_error_lock);
  std::snprintf(g_error, sizeof g_error, "%s", message);
}

void clear_error() noexcept {
  LockGuard guard(g_error_lock);
  g_error[0] = '\0';
}

}  // namespace tarnwick
