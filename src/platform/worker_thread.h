// A second thread for work that may run beside the caller's: started by its owner and always
// joined before the owner goes away, so nothing it touches can outlive the call that started it.
#pragma once

#include <pthread.h>

namespace tarnwick::platform {

class WorkerThread {
 public:
  using Body = void (*)(void* context) noexcept;

  WorkerThread() noexcept = default;
  ~WorkerThread() { join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs body(context) on a new thread. False when the system would not start one; the caller
  // then does the work itself. Where signals exist, the thread takes none: a host's handlers keep
  // running on the host's own threads.
  bool start(Body body, void* context) noexcept;
  // Waits for the body to return; harmless when nothing runs.
  void join() noexcept;

 private:
  static void* run(void* self) noexcept;

  pthread_t thread_{};
  bool running_ = false;
  Body body_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace tarnwick::platform
