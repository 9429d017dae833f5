/*
 * Hands the stored body to pthread's entry point and waits for it to end.
 */
#include "platform/worker_thread.h"

namespace tarnwick::platform {

void* WorkerThread::run(void* self) noexcept {
  auto* const thread = static_cast<WorkerThread*>(self);
  thread->body_(thread->context_);
  return nullptr;
}

void WorkerThread::join() noexcept {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  // Makes a second join(), such as the destructor's, return at once.
  running_ = false;
}

}  // namespace tarnwick::platform
