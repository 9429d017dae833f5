#include "core/locks.h"

#include <atomic>

namespace tarnwick {

pthread_mutex_t g_lock;
pthread_mutex_t g_prog_lock;
pthread_mutex_t g_log_lock;
int g_locks_ready = 0;

namespace {
pthread_once_t g_locks_once = PTHREAD_ONCE_INIT;

void init_locks() {
  pthread_mutex_init(&g_lock, nullptr);
  pthread_mutex_init(&g_prog_lock, nullptr);
  pthread_mutex_init(&g_log_lock, nullptr);
  __atomic_store_n(&g_locks_ready, 1, __ATOMIC_RELEASE);
}
}  // namespace

void ensure_locks() noexcept { pthread_once(&g_locks_once, init_locks); }

}  // namespace tarnwick
