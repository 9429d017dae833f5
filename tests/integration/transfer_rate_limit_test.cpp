// "rate_limit" holds every transfer of the session to its bytes per second: SFTP and SCP, both
// ways, and whole trees. Progress keeps moving under it, and a cancel is honoured at once, not
// after the wait that keeps the rate.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "integration/transfer_support.h"

namespace {

using fixtures::SshdServer;
using fixtures::TempDir;
using namespace transfer_support;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMiB = 1024 * 1024;
// 16 MiB at 6 MiB/s: about 2.7 s a transfer, well below what loopback carries unlimited in any
// build, so the limit is what sets the time.
constexpr int64_t kLimitedSize = 16 * kMiB;
constexpr int32_t kRate = 6 * kMiB;
constexpr double kTolerance = 0.10;
constexpr int kTreeFiles = 4;

struct Route {
  const char* name;
  Protocol protocol;
  bool upload;
  bool tree;  // a folder of kTreeFiles files, with "folders" on
};

std::string route_name(const testing::TestParamInfo<Route>& info) { return info.param.name; }

json limited_config(const SshdServer& server, const Route& route, int32_t rate) {
  json config = config_for(server, kTimeoutMs);
  config["rate_limit"] = rate;
  if (route.tree) config["folders"] = true;
  return config;
}

// The source (local for uploads, remote for downloads: sshd shares this machine's files) and the
// destination of one route, total bytes spread over its files.
struct Ends {
  std::string source;
  std::string destination;
};

Ends make_ends(const TempDir& dir, const Route& route, int64_t total) {
  const std::string source = dir.file(route.tree ? "tree" : "source.bin");
  if (route.tree) {
    ::mkdir(source.c_str(), 0755);
    for (int i = 0; i < kTreeFiles; ++i) {
      fixtures::write_file(source + "/f" + std::to_string(i),
                           pattern(static_cast<std::size_t>(total / kTreeFiles), i + 1));
    }
  } else {
    fixtures::write_file(source, pattern(static_cast<std::size_t>(total)));
  }
  return {source, dir.file("copy")};
}

int run(const Route& route, const Ends& ends) {
  return route.upload ? route.protocol.upload(ends.source.c_str(), ends.destination.c_str())
                      : route.protocol.download(ends.source.c_str(), ends.destination.c_str());
}

class RateLimit : public testing::TestWithParam<Route> {};

TEST_P(RateLimit, HoldsOverSixteenMiB) {
  SshdServer server(plain_shell());
  TempDir dir;
  const Ends ends = make_ends(dir, GetParam(), kLimitedSize);
  ASSERT_EQ(library_support::connect(limited_config(server, GetParam(), kRate)), 0) << last_error();

  const auto started = Clock::now();
  Background transfer([&] { return run(GetParam(), ends); });
  // The record keeps moving by blocks, as without a limit.
  std::set<int64_t> seen;
  while (!transfer.done()) {
    seen.insert(progress()["transferred"].get<int64_t>());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(transfer.result(), 0) << last_error();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  sftp_client_disconnect();

  const double expected = static_cast<double>(kLimitedSize) / kRate;
  EXPECT_GE(seconds, expected * (1 - kTolerance));
  EXPECT_LE(seconds, expected * (1 + kTolerance));
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_GE(seen.size(), 20u);
  EXPECT_EQ(progress()["transferred"].get<int64_t>(), kLimitedSize);
}

// At 4 KiB/s each block is followed by a wait of about eight seconds; a cancel made in it ends
// the transfer at once, with nothing sent or asked for after it.
TEST_P(RateLimit, CancelIsHonouredWithinABlock) {
  constexpr int32_t kSlowRate = 4096;
  SshdServer server(plain_shell());
  TempDir dir;
  const Ends ends = make_ends(dir, GetParam(), 2 * kMiB);
  ASSERT_EQ(library_support::connect(limited_config(server, GetParam(), kSlowRate)), 0)
      << last_error();

  Background transfer([&] { return run(GetParam(), ends); });
  // The first bytes counted (a block, or the part of one a write call had acknowledged) are
  // followed by their wait.
  // This transfer's record, not the one a test before left.
  EXPECT_TRUE(wait_until([] {
    const json p = progress();
    return p["active"].get<bool>() && p["transferred"].get<int64_t>() > 0;
  }));
  const int64_t at_cancel = progress()["transferred"].get<int64_t>();
  const auto cancelled = Clock::now();
  sftp_transfer_cancel();  // also when the wait failed: the transfer must not run on for minutes
  ASSERT_TRUE(wait_until([&] { return transfer.done(); }, std::chrono::seconds(20)));
  const double seconds = std::chrono::duration<double>(Clock::now() - cancelled).count();

  EXPECT_EQ(transfer.result(), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  EXPECT_LT(seconds, 2.0);
  // What was already on its way still lands: a block, or for a tree one for each file in flight.
  const int64_t in_flight = GetParam().tree ? kTreeFiles * kBlock : kBlock;
  EXPECT_LE(progress()["transferred"].get<int64_t>(), at_cancel + in_flight);
  EXPECT_TRUE(progress()["cancelled"].get<bool>());
  sftp_client_disconnect();
}

INSTANTIATE_TEST_SUITE_P(Routes, RateLimit,
                         testing::Values(Route{"SftpDownload", kSftp, false, false},
                                         Route{"SftpUpload", kSftp, true, false},
                                         Route{"ScpDownload", kScp, false, false},
                                         Route{"ScpUpload", kScp, true, false},
                                         Route{"TreeDownload", kSftp, false, true},
                                         Route{"TreeUpload", kSftp, true, true}),
                         route_name);

}  // namespace
