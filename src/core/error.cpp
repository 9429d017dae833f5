#include "core/error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/locks.h"

namespace tarnwick {

char g_error[kErrorCapacity];

namespace {
// Calls on different threads (a transfer and a UI thread's local listing, say) both write the one
// message buffer; the lock keeps two writes from interleaving, and a reader of the session's
// message from seeing half of one. A leaf (core/locks.h).
OrderedMutex g_error_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Leaf};
KeptErrors g_kept;
std::atomic<bool> g_error_detail{false};
MessageId g_last_id = MessageId{};

char* kept_for(ErrorScope scope) noexcept {
  return scope == ErrorScope::Session ? g_kept.session : g_kept.local_listing;
}

void erase_error(ErrorScope scope) noexcept {
  LockGuard guard(g_error_lock);
  g_error[0] = '\0';
  kept_for(scope)[0] = '\0';
}
}  // namespace

void publish_error_detail(bool on) noexcept { g_error_detail.store(on); }

bool error_detail_on() noexcept { return g_error_detail.load(); }

void write_error(MessageId id, ErrorScope scope, FailureReason because, ...) noexcept {
  char message[kErrorCapacity];
  va_list values;
  va_start(values, because);
  const MessageEntry& entry = message_entry(id);
  const char* hint = reason_entry(because.reason).hint;
  if (error_detail_on() && because.source == entry.detail && hint[0] != '\0') {
    // The format less its hint (which only guessed), then the reason. The reason's words hold no
    // conversion, so the values still meet the format's own.
    std::string_view bare = entry.format;
    if (entry.hint[0] != '\0') bare.remove_suffix(std::strlen(entry.hint) + 1);
    char format[kErrorCapacity];
    std::snprintf(format, sizeof format, "%.*s %s", static_cast<int>(bare.size()), bare.data(),
                  hint);
    std::vsnprintf(message, sizeof message, format, values);
  } else {
    format_message_values(message, sizeof message, id, values);
  }
  va_end(values);
  LockGuard guard(g_error_lock);
  std::snprintf(g_error, sizeof g_error, "%s", message);
  std::snprintf(kept_for(scope), kErrorCapacity, "%s", message);
  g_last_id = id;
}

MessageId last_error_id() noexcept {
  LockGuard guard(g_error_lock);
  return g_last_id;
}

void clear_error() noexcept { erase_error(ErrorScope::Session); }

void clear_local_error() noexcept { erase_error(ErrorScope::LocalListing); }

void read_kept_errors(KeptErrors& out) noexcept {
  LockGuard guard(g_error_lock);
  std::memcpy(&out, &g_kept, sizeof out);
}

}  // namespace tarnwick
