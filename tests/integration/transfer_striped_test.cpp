// One large file over several SFTP channels ("sftp_channels" above 1) on a link that one
// channel's window cannot fill: both ways against sshd, compared by digest, with the channels each
// copy opened counted in sshd's log; the same copy on loopback, where one channel keeps up; a
// server that grants one channel; and a server failing mid-file, which leaves a partial file
// holding exactly the bytes counted, the start of the source.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/delaying_relay.h"
#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"
#include "tree_support.h"

namespace {

using namespace transfer_support;
using fixtures::DelayingRelay;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdOptions;
using fixtures::SshdServer;
using fixtures::TempDir;
using tree_support::tree_config;

// Three ranges of the smallest size and a tail that ends inside a block.
constexpr std::size_t kLargeFile = 20 * 1024 * 1024 + 12345;
// Over a long link a channel takes a few round trips to open (and sshd a moment to start its
// server), in which the channels already open move a range every round trip or two: ranges are
// left for every channel only in a file of eight ranges, each a window and a half long.
constexpr std::size_t kLongLinkFile = 96 * 1024 * 1024 + 12345;

struct StripeCase {
  const char* name;
  json keys;
  std::vector<std::string> sshd_config;
  std::size_t channels;   // SFTP channels each copy uses
  bool long_link = true;  // through a DelayingRelay, else straight to the server on loopback
  std::size_t file_bytes = kLargeFile;
};

class StripedBothWays : public testing::TestWithParam<StripeCase> {};

TEST_P(StripedBothWays, ComparedByDigest) {
  SshdServer server(SshdOptions{fixtures::HostKeyType::All, GetParam().sshd_config});
  std::optional<DelayingRelay> link;
  if (GetParam().long_link) link.emplace(server.port(), fixtures::kLongLinkRoundTrip);
  TempDir local;
  TempDir remote;
  const std::string source = local.file("big");
  const std::size_t size = GetParam().file_bytes;
  const std::string content = pattern(size, 31);
  fixtures::write_file(source, content);
  const auto total = static_cast<int64_t>(size);

  json config = tree_config(server, GetParam().keys);
  if (link) config["port"] = link->port();
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  sftp_client_clear_log();
  const std::string copy = remote.file("copy");
  ASSERT_EQ(sftp_client_upload(source.c_str(), copy.c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(copy), digest(content));
  json record = progress();
  EXPECT_EQ(record["transferred"].get<int64_t>(), total);
  EXPECT_EQ(record["total"].get<int64_t>(), total);
  EXPECT_EQ(record["error"], "");

  const std::string back = local.file("back");
  fixtures::write_file(back, std::string(size + 4096, 'x'));  // longer: truncated first
  ASSERT_EQ(sftp_client_download(copy.c_str(), back.c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(back), digest(content));
  record = progress();
  EXPECT_EQ(record["transferred"].get<int64_t>(), total);
  EXPECT_EQ(record["direction"], "download");

  const json lines = log_lines();
  ASSERT_EQ(lines.size(), 4u) << lines.dump();
  EXPECT_EQ(lines[0],
            "UPLOAD " + source + " -> " + copy + " (" + std::to_string(total) + " bytes)");
  EXPECT_EQ(lines[1], "UPLOAD OK big");
  EXPECT_EQ(lines[3], "DOWNLOAD OK copy");
  sftp_client_disconnect();
  const std::size_t extras = GetParam().channels - 1;
  EXPECT_EQ(fixtures::count_of(server.log_text(), "Starting session: subsystem 'sftp'"),
            1 + 2 * extras)
      << server.log_text().substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, StripedBothWays,
    testing::Values(StripeCase{"Four", {{"sftp_channels", 4}}, {}, 4, true, kLongLinkFile},
                    // One channel's window keeps up with loopback: no channel is added.
                    StripeCase{"FourOnLoopback", {{"sftp_channels", 4}}, {}, 1, false},
                    // Without the key a large file keeps to the session's one channel.
                    StripeCase{"DefaultKey", json::object(), {}, 1},
                    // The server grants no channel beyond the first: the copy goes on with it.
                    StripeCase{"ServerGrantsOne", {{"sftp_channels", 4}}, {"MaxSessions 1"}, 1}),
    [](const testing::TestParamInfo<StripeCase>& info) { return std::string(info.param.name); });

// A read or write failing in the middle of the file: the call fails with the single file's
// message, and the partial file holds the counted bytes and nothing past them.
struct FailureCase {
  const char* name;
  bool upload;
  ScriptMode mode;
};

class StripedFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StripedFailure, LeavesOnlyTheCountedPrefix) {
  constexpr int64_t kFailAt = 18 * 1024 * 1024 + 777;  // inside the last range
  const bool upload = GetParam().upload;
  ScriptServer server(GetParam().mode, kFailAt);
  DelayingRelay link(server.port(), fixtures::kLongLinkRoundTrip);
  TempDir local;
  const std::string content = pattern(kLargeFile, 57);
  const std::string remote_path = "/big";
  const std::string remote_file = server.root() + remote_path;
  const std::string local_file = local.file("big");
  fixtures::write_file(upload ? local_file : remote_file, content);

  json config = tree_config(server, {{"sftp_channels", 4}});
  config["port"] = link.port();
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  const int rc = upload ? sftp_client_upload(local_file.c_str(), remote_path.c_str())
                        : sftp_client_download(remote_path.c_str(), local_file.c_str());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(last_error(),
            std::string(upload ? "remote write failed for '" : "remote read failed for '") +
                remote_path + "'");
  const json record = progress();
  EXPECT_EQ(record["error"], upload ? "write failed" : "read failed");
  const int64_t counted = record["transferred"].get<int64_t>();
  EXPECT_LE(counted, kFailAt);
  const std::string partial = upload ? remote_file : local_file;
  ASSERT_EQ(size_of(partial), counted);
  EXPECT_EQ(file_digest(partial), digest(content.substr(0, static_cast<std::size_t>(counted))));
  sftp_client_disconnect();
}

INSTANTIATE_TEST_SUITE_P(Directions, StripedFailure,
                         testing::Values(FailureCase{"Download", false, ScriptMode::ReadFail},
                                         FailureCase{"Upload", true, ScriptMode::WriteFail}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// A server that answers each channel open late and grants only some of the channels: the extra
// channels are all asked for before the first of them is answered, and the copy goes on with the
// ones granted, whole.
struct OpeningCase {
  const char* name;
  bool upload;
};

class StripedOpening : public testing::TestWithParam<OpeningCase> {};

TEST_P(StripedOpening, AsksForTheChannelsTogether) {
  constexpr std::size_t kChannels = 8;
  const bool upload = GetParam().upload;
  ScriptServer server(ScriptMode::SlowChannels);
  DelayingRelay link(server.port(), fixtures::kLongLinkRoundTrip);
  TempDir local;
  const std::string content = pattern(kLargeFile, 73);
  const std::string remote_path = "/big";
  const std::string remote_file = server.root() + remote_path;
  const std::string local_file = local.file("big");
  fixtures::write_file(upload ? local_file : remote_file, content);

  json config = tree_config(server, {{"sftp_channels", kChannels}});
  config["port"] = link.port();
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  const int rc = upload ? sftp_client_upload(local_file.c_str(), remote_path.c_str())
                        : sftp_client_download(remote_path.c_str(), local_file.c_str());
  ASSERT_EQ(rc, 0) << last_error();
  EXPECT_EQ(file_digest(upload ? remote_file : local_file), digest(content));
  EXPECT_EQ(progress()["transferred"].get<int64_t>(), static_cast<int64_t>(kLargeFile));
  sftp_client_disconnect();

  // The session's own channel is the first open; every other one is asked for before the second
  // is answered. Asked for one at a time, only the second would be.
  const std::string log = server.log_text();
  const std::size_t first_extra_answered = log.find("channel open granted: 2");
  ASSERT_NE(first_extra_answered, std::string::npos) << log;
  EXPECT_EQ(fixtures::count_of(log.substr(0, first_extra_answered), "channel open requested: "),
            kChannels)
      << log;
  EXPECT_EQ(fixtures::count_of(log, "channel open refused: "), kChannels - 4) << log;
}

INSTANTIATE_TEST_SUITE_P(Directions, StripedOpening,
                         testing::Values(OpeningCase{"Upload", true},
                                         OpeningCase{"Download", false}),
                         [](const testing::TestParamInfo<OpeningCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
