// Every lock of the library, the one order they may be taken in, and the scoped guard that every
// user of them goes through.
//
//   g_lock                the session: held for every call into the SSH library (for a whole
//   listing
//                         and a whole transfer) and while its handles change. The outer lock.
//   leaves                g_prog_lock (the progress record), g_log_lock (the log ring), the error
//                         lock (the message buffer) and the description lock (the session's
//                         descriptive fields). Each guards plain copies only.
//
// A leaf may be taken alone or with g_lock held, but nothing is taken while a leaf is held: two
// leaves are never held together, and g_lock is never waited for under a leaf. So a thread that
// only reads progress, the log or the message (a host's user-interface thread) never waits for the
// network, and no two threads can wait for each other. g_lock is not recursive.
//
// All of them are initialised statically: there is nothing to set up at run time, so there is no
// first call to race. Builds with TARNWICK_CHECK_LOCK_ORDER (debug and sanitizer builds) check the
// order at every acquisition and abort on a breach.
#pragma once

#include <pthread.h>

namespace tarnwick {

enum class LockLevel { Session, Leaf };

struct OrderedMutex {
  pthread_mutex_t native;
  LockLevel level;
};

extern OrderedMutex g_lock;       // the session
extern OrderedMutex g_prog_lock;  // the transfer progress record (leaf)
extern OrderedMutex g_log_lock;   // the activity-log ring (leaf)

#ifdef TARNWICK_CHECK_LOCK_ORDER
void note_lock_taken(const OrderedMutex& m) noexcept;
void note_lock_released(const OrderedMutex& m) noexcept;
#else
inline void note_lock_taken(const OrderedMutex&) noexcept {}
inline void note_lock_released(const OrderedMutex&) noexcept {}
#endif

// Holds a mutex for its scope, so no early return can leave it held.
class LockGuard {
 public:
  explicit LockGuard(OrderedMutex& m) noexcept : m_(&m) {
    note_lock_taken(m);
    pthread_mutex_lock(&m.native);
  }
  ~LockGuard() { unlock(); }
  // Releases before the scope ends, for the steps that must run after the lock is given up.
  void unlock() noexcept {
    if (m_ != nullptr) {
      pthread_mutex_unlock(&m_->native);
      note_lock_released(*m_);
      m_ = nullptr;
    }
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  OrderedMutex* m_;
};

}  // namespace tarnwick
