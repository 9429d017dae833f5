// Eight threads call, for a bounded time, every function that never waits for a transfer, while
// another thread copies files in a loop. Every JSON result must parse and nothing may crash.
// The host's share of the bargain is kept here: one test-side mutex per shared result buffer, held
// across the call and the copy of its text. The message buffer is not read while threads run.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace std::chrono_literals;
using fixtures::SshdServer;
using fixtures::TempDir;
using transfer_support::config_for;
using transfer_support::digest;
using transfer_support::exists;
using transfer_support::file_digest;
using transfer_support::json;
using transfer_support::last_error;
using transfer_support::pattern;
using Clock = std::chrono::steady_clock;

constexpr int kCallers = 8;
constexpr auto kRunFor = 10s;
// Cancels are spaced out so that some copies also run to their end.
constexpr auto kCancelEvery = 150ms;
constexpr std::size_t kFileSize = 256 * 1024;
constexpr int kTimeoutMs = 10000;

// The host's locks for the library's shared result buffers.
struct ResultBuffers {
  std::mutex info;   // sftp_client_session_info, sftp_transfer_progress
  std::mutex json;   // sftp_client_get_log (and sftp_client_list_dir, not called here)
  std::mutex json2;  // sftp_client_list_local (and sftp_client_stat, not called here)
};

template <typename Call>
std::string copied(std::mutex& buffer, Call call) {
  std::lock_guard<std::mutex> hold(buffer);
  return std::string(call());
}

// Parses a result; a text that does not parse fails the test with the text itself.
json parsed(const std::string& text, const char* what) {
  json value = json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << what << " gave text that does not parse: " << text;
  return value;
}

struct CallerTally {
  long calls = 0;
  long cancels = 0;
};

enum class Kind { SftpDownload, SftpUpload, ScpDownload, ScpUpload };

struct CopyTally {
  int completed = 0;
  int cancelled = 0;
};

TEST(SoakConcurrency, NonWaitingCallsRunBesideTransfers) {
  ::signal(SIGPIPE, SIG_DFL);
  SshdServer server(fixtures::HostKeyType::Ed25519);
  TempDir remote;
  TempDir local;
  const std::string content = pattern(kFileSize, 41);
  const std::string served = remote.file("source.bin");
  const std::string stored = remote.file("stored.bin");
  fixtures::write_file(served, content);
  fixtures::write_file(local.file("source.bin"), content);
  ASSERT_EQ(sftp_client_connect(config_for(server, kTimeoutMs).dump().c_str()), 0) << last_error();

  ResultBuffers buffers;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> last_cancel_ms{0};
  const auto start = Clock::now();
  const auto elapsed_ms = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };

  CopyTally copies;
  std::thread copier([&] {
    const std::string fetched = local.file("fetched.bin");
    for (int i = 0; !stop.load(); ++i) {
      const Kind kind = static_cast<Kind>(i % 4);
      int32_t rc = -1;
      switch (kind) {
        case Kind::SftpDownload:
          rc = sftp_client_download(served.c_str(), fetched.c_str());
          break;
        case Kind::SftpUpload:
          rc = sftp_client_upload(local.file("source.bin").c_str(), stored.c_str());
          break;
        case Kind::ScpDownload:
          rc = scp_client_download(served.c_str(), fetched.c_str());
          break;
        case Kind::ScpUpload:
          rc = scp_client_upload(local.file("source.bin").c_str(), stored.c_str(), 0644);
          break;
      }
      const bool download = kind == Kind::SftpDownload || kind == Kind::ScpDownload;
      const json record =
          parsed(copied(buffers.info, sftp_transfer_progress), "sftp_transfer_progress");
      if (rc == 0) {
        ++copies.completed;
        EXPECT_EQ(record["error"], "") << record.dump();
        EXPECT_EQ(file_digest(download ? fetched : stored), digest(content));
      } else {
        // The only failure a healthy server allows is the cancel the callers ask for.
        ++copies.cancelled;
        EXPECT_TRUE(record["cancelled"].get<bool>()) << "copy " << i << ": " << record.dump();
        EXPECT_EQ(record["error"], "cancelled") << "copy " << i << ": " << record.dump();
        if (download) EXPECT_FALSE(exists(fetched)) << "a cancelled download left its file";
      }
    }
  });

  std::vector<CallerTally> tallies(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      CallerTally& tally = tallies[t];
      for (int step = t; !stop.load(); ++step, ++tally.calls) {
        switch (step % 9) {
          case 0:
            EXPECT_STREQ(sftp_client_version(), "1.1.1");
            break;
          // The pointer only: the text belongs to whichever call failed last.
          case 1:
            EXPECT_NE(sftp_client_last_error(), nullptr);
            break;
          case 2:
            EXPECT_EQ(sftp_client_is_connected(), 1);
            break;
          case 3: {
            const json info =
                parsed(copied(buffers.info, sftp_client_session_info), "sftp_client_session_info");
            EXPECT_EQ(info.value("connected", false), true) << info.dump();
            EXPECT_EQ(info.value("port", 0), server.port()) << info.dump();
            break;
          }
          case 4: {
            const json record =
                parsed(copied(buffers.info, sftp_transfer_progress), "sftp_transfer_progress");
            EXPECT_TRUE(record.contains("transferred")) << record.dump();
            break;
          }
          case 5: {
            int64_t previous = last_cancel_ms.load();
            const int64_t now = elapsed_ms();
            if (now - previous >= kCancelEvery.count() &&
                last_cancel_ms.compare_exchange_strong(previous, now)) {
              EXPECT_EQ(sftp_transfer_cancel(), 0);
              ++tally.cancels;
            }
            break;
          }
          case 6: {
            const std::string folder = local.path();
            const json listing = parsed(
                copied(buffers.json2, [&] { return sftp_client_list_local(folder.c_str()); }),
                "sftp_client_list_local");
            EXPECT_TRUE(listing.is_array()) << listing.dump();
            break;
          }
          case 7: {
            const json log =
                parsed(copied(buffers.json, sftp_client_get_log), "sftp_client_get_log");
            EXPECT_TRUE(log.is_array()) << log.dump();
            for (const json& entry : log) {
              EXPECT_TRUE(entry.contains("ts_ms") && entry.contains("line")) << entry.dump();
            }
            break;
          }
          case 8:
            EXPECT_EQ(sftp_client_clear_log(), 0);
            break;
        }
      }
    });
  }

  std::this_thread::sleep_for(kRunFor);
  stop.store(true);
  for (std::thread& caller : callers) caller.join();
  copier.join();

  long calls = 0;
  long cancels = 0;
  for (const CallerTally& tally : tallies) {
    EXPECT_GT(tally.calls, 0);
    calls += tally.calls;
    cancels += tally.cancels;
  }
  std::cout << calls << " calls on " << kCallers << " threads, " << cancels << " cancels; "
            << copies.completed << " copies completed, " << copies.cancelled << " cancelled, in "
            << elapsed_ms() << " ms\n";
  EXPECT_GT(copies.completed + copies.cancelled, 0);
  // A cancel ends one copy at most (one made between copies is dropped by the next), so failures
  // beyond that count are copies the session refused.
  EXPECT_LE(copies.cancelled, cancels) << "copies failed that no cancel explains";
  EXPECT_EQ(sftp_client_is_connected(), 1);
  EXPECT_EQ(sftp_client_disconnect(), 0);
}

}  // namespace
