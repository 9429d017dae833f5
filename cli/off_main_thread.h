// Runs a blocking library call on a worker thread while the main thread stays free for Ctrl-C.
#pragma once

#include <chrono>
#include <functional>

namespace cli {

inline constexpr std::chrono::milliseconds kPollInterval{250};

// Runs call on a new thread that has SIGINT and SIGTERM blocked, so a Ctrl-C always reaches the
// main thread and never breaks a network wait inside the library. Meanwhile the calling thread
// runs tick once per poll interval until call has returned (not at all for a quick call).
void run_off_main_thread(const std::function<void()>& call,
                         const std::function<void()>& tick = nullptr);

}  // namespace cli
