// A failed call's message, read from the session description, stays its own while another thread
// clears and rewrites the process's one error buffer: a transfer's while local listings fail,
// and a local listing's while transfers fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::json;
using library_support::last_error;

constexpr int kRounds = 200;
constexpr int kOtherCallsAtLeast = 5;
constexpr auto kOverlapBound = std::chrono::seconds(20);

// Fails a download of a missing remote file, or a local listing of a missing folder, named by
// round; returns its message.
using FailingCall = std::function<std::string(const TempDir& local, int round)>;

std::string failed_download(const TempDir& local, int round) {
  const std::string remote = "no-such-file-" + std::to_string(round);
  EXPECT_EQ(sftp_client_download(remote.c_str(), local.file("copy").c_str()), -1);
  return "cannot open remote file '" + remote + "'";
}

std::string failed_local_listing(const TempDir& local, int round) {
  const std::string folder = local.file("missing-" + std::to_string(round));
  EXPECT_STREQ(sftp_client_list_local(folder.c_str()), "[]");
  return "cannot list local folder '" + folder + "'";
}

struct RaceCase {
  const char* label;
  FailingCall checked;  // on the test's thread, then its message is read
  const char* member;
  FailingCall other;  // again and again on another thread meanwhile
};

class KeptErrorRace : public testing::TestWithParam<RaceCase> {};

TEST_P(KeptErrorRace, EachFailureReadsItsOwnMessage) {
  SshdServer server;
  TempDir local;
  json config = ConfigJson::sshd_key_config(server, server.key_ed25519());
  config["session_error"] = true;
  ASSERT_EQ(library_support::connect(config), 0) << last_error();

  std::atomic<bool> done{false};
  std::atomic<int> others{0};
  std::thread other([&] {
    for (int round = 0; !done.load(); ++round) {
      GetParam().other(local, -1 - round % kRounds);
      others.fetch_add(1);
    }
  });
  // At least kRounds checked calls, and on until the other thread has finished a few of its own
  // (a download is slower than a local listing, more so on a loaded machine), within a bound.
  const auto deadline = std::chrono::steady_clock::now() + kOverlapBound;
  for (int round = 0; round < kRounds || (others.load() < kOtherCallsAtLeast &&
                                          std::chrono::steady_clock::now() < deadline);
       ++round) {
    const std::string message = GetParam().checked(local, round % kRounds);
    const json d = json::parse(sftp_client_session_info());
    ASSERT_EQ(d[GetParam().member], message) << "round " << round;
  }
  done.store(true);
  other.join();
  EXPECT_GE(others.load(), kOtherCallsAtLeast);
  sftp_client_disconnect();
}

INSTANTIATE_TEST_SUITE_P(Directions, KeptErrorRace,
                         testing::Values(RaceCase{"transfer_beside_local_listings", failed_download,
                                                  "session_error", failed_local_listing},
                                         RaceCase{"local_listing_beside_transfers",
                                                  failed_local_listing, "local_error",
                                                  failed_download}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
