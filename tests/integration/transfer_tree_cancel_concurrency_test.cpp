// A cancel in the middle of a tree, from another thread: every channel stops at its next block,
// the call ends with "transfer cancelled" and its end line, finished files stay whole, and a
// download leaves no file half-written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"
#include "tree_support.h"

namespace {

using namespace transfer_support;
using fixtures::SshdServer;
using fixtures::TempDir;
using tree_support::tree_config;
using tree_support::tree_of;

constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 16;
constexpr std::size_t kSizeStep = 393241;  // sizes up to 3 MiB, none alike

class TreeCancel : public testing::TestWithParam<bool> {};

TEST_P(TreeCancel, StopsEveryChannelAndKeepsOnlyWholeFiles) {
  const bool upload = GetParam();
  SshdServer server(plain_shell());
  TempDir local;
  TempDir remote;
  const std::string source = (upload ? local : remote).file("src");
  const std::string destination = (upload ? remote : local).file("dst");
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  tree_support::make_files(source, kFolders, kFilesPerFolder, kSizeStep);
  ASSERT_EQ(library_support::connect(tree_config(server, {{"folders", true}}, 10000)), 0)
      << last_error();
  sftp_client_clear_log();

  Background copy([&] {
    return upload ? sftp_client_upload(source.c_str(), destination.c_str())
                  : sftp_client_download(source.c_str(), destination.c_str());
  });
  ASSERT_TRUE(wait_until([] {
    const json record = progress();
    return record["active"].get<bool>() && record["files_done"].get<int64_t>() >= 1;
  })) << progress().dump();
  sftp_transfer_cancel();
  EXPECT_EQ(copy.result(), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  const json record = progress();
  EXPECT_TRUE(record["cancelled"].get<bool>());
  EXPECT_EQ(record["error"], "cancelled");
  EXPECT_LT(record["files_done"].get<int64_t>(), kFolders * kFilesPerFolder) << record.dump();
  const json lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string(upload ? "UPLOAD" : "DOWNLOAD") + " CANCELLED " + source);

  int64_t whole = 0;
  for (const auto& [name, digest] : tree_of(destination)) {
    if (digest == "<dir>") continue;
    const bool same = digest == file_digest(source + "/" + name);
    whole += same ? 1 : 0;
    // A download removes the files it had not finished; an upload keeps what reached the server.
    if (!upload) EXPECT_TRUE(same) << name;
  }
  EXPECT_GE(whole, record["files_done"].get<int64_t>());
  sftp_client_disconnect();
}

INSTANTIATE_TEST_SUITE_P(Directions, TreeCancel, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Upload" : "Download");
                         });

}  // namespace
