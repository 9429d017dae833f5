// The session time-out is a length of time, whatever the wall clock reads: a request that waits is
// given all of it, from wherever in a second it began and however often its wait is woken.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace std::chrono_literals;
using namespace transfer_support;
using fixtures::count_of;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::TempDir;

// Short of the 2500 ms time-out by more than a loaded machine's round trip, and longer than the
// time-out less a second.
constexpr int64_t kOpenDelayMs = 2000;

std::atomic<int> g_signals_seen{0};
void count_signal(int) { g_signals_seen.fetch_add(1); }

// A handler for SIGUSR1 while it lives, as a host with a profiler or a language runtime has one.
class SignalHandler {
 public:
  SignalHandler() {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(SIGUSR1, &action, &saved_) == 0;
  }
  ~SignalHandler() {
    if (installed_) ::sigaction(SIGUSR1, &saved_, nullptr);
  }
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;
  bool installed() const { return installed_; }

 private:
  struct sigaction saved_ {};
  bool installed_ = false;
};

// Sleeps until the wall clock stands `offset` past a whole second. The point in the second is
// what this test is about, so it waits for that and for nothing else.
void sleep_until_past_a_second(std::chrono::milliseconds offset) {
  const auto now = std::chrono::system_clock::now();
  auto at = std::chrono::floor<std::chrono::seconds>(now) + offset;
  if (at <= now) at += 1s;
  std::this_thread::sleep_until(at);
}

// The download starts late in a second and its wait for the open is woken (by a signal, as any
// packet that arrives would wake it) just after the next second begins. A deadline counted in
// whole seconds has then lost most of a second, and ends the wait before the answer comes.
TEST(SessionDeadline, HoldsWhenAWaitIsWokenAfterTheSecondTurns) {
  ScriptServer server(ScriptMode::OpenLate, kOpenDelayMs);
  TempDir dir;
  const std::string content = pattern(kBlock);
  fixtures::write_file(server.root() + "/f.bin", content);
  ASSERT_EQ(connect_to(server), 0) << last_error();
  SignalHandler handler;
  ASSERT_TRUE(handler.installed());
  g_signals_seen.store(0);

  const std::string local = dir.file("f.bin");
  sleep_until_past_a_second(900ms);
  int result = -1;
  std::thread download([&] { result = sftp_client_download("/f.bin", local.c_str()); });
  EXPECT_TRUE(wait_until([&] { return count_of(server.log_text(), "open requested: /f.bin\n"); }))
      << server.log_text();
  sleep_until_past_a_second(20ms);
  EXPECT_EQ(::pthread_kill(download.native_handle(), SIGUSR1), 0);
  download.join();

  ASSERT_EQ(result, 0) << last_error();
  EXPECT_EQ(g_signals_seen.load(), 1);
  EXPECT_EQ(file_digest(local), digest(content));
}

}  // namespace
