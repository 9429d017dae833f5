#include "core/locks.h"

#ifdef TARNWICK_CHECK_LOCK_ORDER
#include <cstdio>
#include <cstdlib>
#endif

namespace tarnwick {

OrderedMutex g_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Session};
OrderedMutex g_prog_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Leaf};
OrderedMutex g_log_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Leaf};

#ifdef TARNWICK_CHECK_LOCK_ORDER
namespace {
// What the calling thread holds. Checked before it waits, so a breach is reported even when the
// timing would have let it pass this time.
thread_local bool t_session_held = false;
thread_local bool t_leaf_held = false;

[[noreturn]] void breach(const char* what) noexcept {
  std::fprintf(stderr, "tarnwick: lock order breached: %s\n", what);
  std::abort();
}
}  // namespace

void note_lock_taken(const OrderedMutex& m) noexcept {
  if (t_leaf_held) breach("a lock is taken while a leaf lock is held");
  if (m.level == LockLevel::Session) {
    if (t_session_held) breach("the session lock is taken twice");
    t_session_held = true;
  } else {
    t_leaf_held = true;
  }
}

void note_lock_released(const OrderedMutex& m) noexcept {
  if (m.level == LockLevel::Session) {
    t_session_held = false;
  } else {
    t_leaf_held = false;
  }
}
#endif

}  // namespace tarnwick
