/*
 * The worker and the caller share only the done flag, guarded by a mutex and signalled through a
 * condition variable; the caller wakes at each poll interval to tick, then joins.
 */
#include "off_main_thread.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cli {

namespace {

// Blocks the interrupt signals for its lifetime; a thread started meanwhile inherits the mask.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~InterruptsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

void run_off_main_thread(const std::function<void()>& call, const std::function<void()>& tick) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread worker;
  {
    // Lives just until the worker has started and inherited the mask; the caller then gets its old
    // mask back and can take Ctrl-C again.
    InterruptsBlocked blocked;
    worker = std::thread([&] {
      call();
      std::lock_guard<std::mutex> guard(mutex);
      done = true;
      ended.notify_one();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, kPollInterval, [&] { return done; })) {
      if (!tick) continue;
      // The tick runs unlocked, so a slow one cannot keep the worker from setting done.
      lock.unlock();
      tick();
      lock.lock();
    }
  }
  worker.join();
}

}  // namespace cli
