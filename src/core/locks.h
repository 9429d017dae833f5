// The three process-wide locks and the scoped guard that every user of them goes through.
#pragma once

#include <pthread.h>

namespace tarnwick {

extern pthread_mutex_t g_lock;       // the session: every libssh2 call and session-state writes
extern pthread_mutex_t g_prog_lock;  // the transfer progress record
extern pthread_mutex_t g_log_lock;   // the activity-log ring
extern int g_locks_ready;            // 1 once the three locks exist

// Initialises the three locks exactly once per process, safe when first calls race.
void ensure_locks() noexcept;

// Holds a mutex for its scope, so no early return can leave it held.
class LockGuard {
 public:
  explicit LockGuard(pthread_mutex_t& m) noexcept : m_(&m) { pthread_mutex_lock(m_); }
  ~LockGuard() { unlock(); }
  // Releases before the scope ends, for the steps that must run after the lock is given up.
  void unlock() noexcept {
    if (m_ != nullptr) {
      pthread_mutex_unlock(m_);
      m_ = nullptr;
    }
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};

}  // namespace tarnwick
