// A cancel from another thread while one file moves over several channels: the call ends as a
// single file's cancel does, a download leaves no local file, and an upload leaves a remote file
// that holds exactly the bytes counted, the start of the source.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/delaying_relay.h"
#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"
#include "tree_support.h"

namespace {

using namespace transfer_support;
using fixtures::ScriptServer;
using fixtures::TempDir;
using tree_support::tree_config;

constexpr std::size_t kLargeFile = 24 * 1024 * 1024 + 4321;

class StripedCancel : public testing::TestWithParam<bool> {};

// The scripted server is slow enough for the cancel to land while every channel moves bytes; the
// long link makes the copy stripe.
TEST_P(StripedCancel, LeavesOnlyTheCountedPrefix) {
  const bool upload = GetParam();
  ScriptServer server;
  fixtures::DelayingRelay link(server.port(), fixtures::kLongLinkRoundTrip);
  TempDir local;
  const std::string content = pattern(kLargeFile, 91);
  const std::string remote_path = "/big";
  const std::string remote_file = server.root() + remote_path;
  const std::string local_file = local.file("big");
  fixtures::write_file(upload ? local_file : remote_file, content);
  json config = tree_config(server, {{"sftp_channels", 4}}, 10000);
  config["port"] = link.port();
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  sftp_client_clear_log();

  Background copy([&] {
    return upload ? sftp_client_upload(local_file.c_str(), remote_path.c_str())
                  : sftp_client_download(remote_path.c_str(), local_file.c_str());
  });
  ASSERT_TRUE(wait_until([] {
    const json record = progress();
    return record["active"].get<bool>() && record["transferred"].get<int64_t>() >= kBlock;
  })) << progress().dump();
  sftp_transfer_cancel();
  EXPECT_EQ(copy.result(), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  const json record = progress();
  EXPECT_TRUE(record["cancelled"].get<bool>());
  EXPECT_EQ(record["error"], "cancelled");
  const int64_t counted = record["transferred"].get<int64_t>();
  EXPECT_LT(counted, static_cast<int64_t>(kLargeFile));
  const json lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string(upload ? "UPLOAD CANCELLED " + local_file
                                             : "DOWNLOAD CANCELLED " + remote_path));
  if (upload) {
    ASSERT_EQ(size_of(remote_file), counted);
    EXPECT_EQ(file_digest(remote_file),
              digest(content.substr(0, static_cast<std::size_t>(counted))));
  } else {
    EXPECT_FALSE(fs_support::exists(local_file));
  }
  // The session survives the cancel.
  EXPECT_EQ(sftp_client_is_connected(), 1);
  EXPECT_NE(sftp_client_list_dir("/"), std::string("[]"));
  sftp_client_disconnect();
}

INSTANTIATE_TEST_SUITE_P(Directions, StripedCancel, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Upload" : "Download");
                         });

}  // namespace
