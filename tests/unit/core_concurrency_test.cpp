#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/log.h"

namespace {

// The first calls of a process race for the log's lock, which no call sets up: it is initialised
// statically. A lock that was not ready would show as lost log lines (or crashes and TSan reports
// under the sanitizer run).
TEST(FirstCalls, RacingThreadsLoseNoLogLines) {
  constexpr int kThreads = 16;
  constexpr int kLinesEach = 8;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLinesEach; ++i) tarnwick::log_add("thread %d line %d", t, i);
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();
  const auto log = nlohmann::json::parse(tarnwick::log_to_json());
  EXPECT_EQ(log.size(), static_cast<std::size_t>(kThreads * kLinesEach));
}

}  // namespace
