#include "core/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/locks.h"

namespace tarnwick {

char g_error[kErrorCapacity];

namespace {
// Calls on different threads (a transfer and a UI thread's local listing, say) both write the one
// message buffer; the lock keeps two writes from interleaving, and a reader of the session's
// message from seeing half of one. A leaf (core/locks.h).
OrderedMutex g_error_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Leaf};
KeptErrors g_kept;

// Which kept message a call writes besides g_error.
enum class Scope { Session, LocalListing };

char* kept_for(Scope scope) noexcept {
  return scope == Scope::Session ? g_kept.session : g_kept.local_listing;
}

void write_error(Scope scope, const char* fmt, va_list args) noexcept {
  char message[kErrorCapacity];
  std::vsnprintf(message, sizeof message, fmt, args);
  LockGuard guard(g_error_lock);
  std::snprintf(g_error, sizeof g_error, "%s", message);
  std::snprintf(kept_for(scope), kErrorCapacity, "%s", message);
}

void erase_error(Scope scope) noexcept {
  LockGuard guard(g_error_lock);
  g_error[0] = '\0';
  kept_for(scope)[0] = '\0';
}
}  // namespace

void set_error(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  write_error(Scope::Session, fmt, args);
  va_end(args);
}

void clear_error() noexcept { erase_error(Scope::Session); }

void set_local_error(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  write_error(Scope::LocalListing, fmt, args);
  va_end(args);
}

void clear_local_error() noexcept { erase_error(Scope::LocalListing); }

void read_kept_errors(KeptErrors& out) noexcept {
  LockGuard guard(g_error_lock);
  std::memcpy(&out, &g_kept, sizeof out);
}

}  // namespace tarnwick
