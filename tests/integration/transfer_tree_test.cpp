// Whole trees in one call ("folders": true): both ways against sshd compared file by file, with one
// channel, several, and a server that grants only one; a file that fails mid-tree; and what a host
// without the key sees, which is what it saw before.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"
#include "tree_support.h"

namespace {

using namespace transfer_support;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdOptions;
using fixtures::SshdServer;
using fixtures::TempDir;
using tree_support::tree_config;
using tree_support::tree_of;

struct TreeCase {
  const char* name;
  json keys;
  std::vector<std::string> sshd_config;
  std::size_t channels;  // SFTP channels each copy uses
};

class TreeBothWays : public testing::TestWithParam<TreeCase> {};

// Everything but the link and the FIFO, which are skipped.
std::map<std::string, std::string> copied_part(std::map<std::string, std::string> tree) {
  tree.erase("link");
  tree.erase("pipe");
  return tree;
}

TEST_P(TreeBothWays, ComparedFileByFile) {
  SshdServer server(SshdOptions{fixtures::HostKeyType::All, GetParam().sshd_config});
  TempDir local;
  TempDir remote;
  const std::string source = local.file("src");
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  const int64_t total = tree_support::make_files(source, 5, 9, 150001) + 7;
  ASSERT_EQ(::mkdir((source + "/empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((source + "/d0/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((source + "/d0/sub/deeper").c_str(), 0755), 0);
  fixtures::write_file(source + "/d0/sub/deeper/leaf", "leaf!!\n");
  ASSERT_EQ(::symlink("/etc/hostname", (source + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((source + "/pipe").c_str(), 0600), 0);
  const int64_t files = 5 * 9 + 1;

  ASSERT_EQ(library_support::connect(tree_config(server, GetParam().keys)), 0) << last_error();
  sftp_client_clear_log();
  const std::string copy = remote.file("copy");
  ASSERT_EQ(sftp_client_upload(source.c_str(), copy.c_str()), 0) << last_error();
  EXPECT_EQ(tree_of(copy), copied_part(tree_of(source)));

  const json up = progress();
  EXPECT_EQ(up["name"], "src");
  EXPECT_EQ(up["direction"], "upload");
  EXPECT_EQ(up["total"].get<int64_t>(), total);
  EXPECT_EQ(up["transferred"].get<int64_t>(), total);
  EXPECT_EQ(up["files_total"].get<int64_t>(), files);
  EXPECT_EQ(up["files_done"].get<int64_t>(), files);
  EXPECT_EQ(up["files_skipped"].get<int64_t>(), 2);
  EXPECT_EQ(up["error"], "");
  EXPECT_TRUE(up["finished"].get<bool>());

  json lines = log_lines();
  ASSERT_EQ(lines.size(), 4u) << lines.dump();
  EXPECT_EQ(lines[0],
            "UPLOAD " + source + " -> " + copy + " (" + std::to_string(total) + " bytes)");
  std::vector<std::string> skipped{lines[1], lines[2]};
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped,
            (std::vector<std::string>{"SKIPPED " + source + "/link (symbolic link)",
                                      "SKIPPED " + source + "/pipe (not a file or folder)"}));
  EXPECT_EQ(lines[3], "UPLOAD OK src");

  // Back again, into a folder that exists already and holds a file the copy replaces.
  const std::string back = local.file("back");
  ASSERT_EQ(::mkdir(back.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((back + "/d1").c_str(), 0755), 0);
  fixtures::write_file(back + "/d1/f0", "older and longer than the file that replaces it");
  sftp_client_clear_log();
  ASSERT_EQ(sftp_client_download(copy.c_str(), back.c_str()), 0) << last_error();
  EXPECT_EQ(tree_of(back), tree_of(copy));
  lines = log_lines();
  ASSERT_EQ(lines.size(), 2u) << lines.dump();
  EXPECT_EQ(lines[0],
            "DOWNLOAD " + copy + " -> " + back + " (" + std::to_string(total) + " bytes)");
  EXPECT_EQ(lines[1], "DOWNLOAD OK copy");
  const json down = progress();
  EXPECT_EQ(down["files_done"].get<int64_t>(), files);
  EXPECT_EQ(down["transferred"].get<int64_t>(), total);
  sftp_client_disconnect();
  // The session's own channel, and each copy's extras, closed when the copy ended.
  const std::size_t extras = GetParam().channels - 1;
  EXPECT_EQ(fixtures::count_of(server.log_text(), "Starting session: subsystem 'sftp'"),
            1 + 2 * extras)
      << server.log_text().substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, TreeBothWays,
    testing::Values(TreeCase{"Default", {{"folders", true}}, {}, 8},
                    TreeCase{"OneChannel", {{"folders", true}, {"sftp_channels", 1}}, {}, 1},
                    TreeCase{"Sixteen", {{"folders", true}, {"sftp_channels", "16"}}, {}, 16},
                    // The server grants no channel beyond the first: the copy goes on with it.
                    TreeCase{"ServerGrantsOne", {{"folders", true}}, {"MaxSessions 1"}, 1}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(TreeKeys, WithoutFoldersAFolderIsRefusedAsBefore) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  fixtures::write_file(dir.file("file"), "one file");
  ASSERT_EQ(connect_to(server), 0) << last_error();
  sftp_client_clear_log();
  const std::string folder = dir.file("folder");
  EXPECT_EQ(sftp_client_upload(folder.c_str(), dir.file("up").c_str()), -1);
  EXPECT_EQ(last_error(), "cannot read local file '" + folder + "'");
  EXPECT_EQ(sftp_client_download(folder.c_str(), dir.file("down").c_str()), -1);
  EXPECT_EQ(last_error(), "cannot open remote file '" + folder + "'");
  EXPECT_FALSE(fs_support::exists(dir.file("down")));
  EXPECT_EQ(log_lines(), json::array());
  ASSERT_EQ(sftp_client_download(dir.file("file").c_str(), dir.file("copy").c_str()), 0);
  EXPECT_FALSE(progress().contains("files_done")) << progress().dump();
  sftp_client_disconnect();
}

TEST(TreeKeys, WithFoldersASingleFileCountsAsOne) {
  SshdServer server(plain_shell());
  TempDir dir;
  fixtures::write_file(dir.file("file"), "one file");
  ASSERT_EQ(library_support::connect(tree_config(server)), 0) << last_error();
  ASSERT_EQ(sftp_client_download(dir.file("file").c_str(), dir.file("copy").c_str()), 0);
  const json record = progress();
  EXPECT_EQ(record["files_done"], 1);
  EXPECT_EQ(record["files_total"], 1);
  EXPECT_EQ(record["current"], "file");
  // The members come last, after those every host reads.
  EXPECT_LT(std::string(sftp_transfer_progress()).find("\"error\""),
            std::string(sftp_transfer_progress()).find("\"files_done\""));
  sftp_client_disconnect();
}

// SCP has no tree form: with the key a folder over SCP is refused with the messages it had.
TEST(TreeKeys, WithFoldersAFolderOverScpStaysRefused) {
  SshdServer server(plain_shell());
  TempDir dir;
  const std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  fixtures::write_file(folder + "/inside", "x");
  std::string download_without;
  for (const bool folders : {false, true}) {
    ASSERT_EQ(library_support::connect(tree_config(server, {{"folders", folders}})), 0)
        << last_error();
    EXPECT_EQ(scp_client_upload(folder.c_str(), dir.file("up").c_str(), 0), -1);
    const std::string upload_message = last_error();
    EXPECT_EQ(scp_client_download(folder.c_str(), dir.file("down").c_str()), -1);
    const std::string download_message = last_error();
    EXPECT_EQ(upload_message, "cannot read local file '" + folder + "'");
    if (!folders) {
      download_without = download_message;
    } else {
      EXPECT_EQ(download_message, download_without);
    }
    EXPECT_FALSE(fs_support::exists(dir.file("up")));
    EXPECT_FALSE(fs_support::exists(dir.file("down")));
    sftp_client_disconnect();
  }
}

TEST(TreeKeys, BadValuesAreRefused) {
  SshdServer server(plain_shell());
  for (const json& keys :
       {json{{"folders", "yes"}}, json{{"sftp_channels", 0}}, json{{"sftp_channels", 17}},
        json{{"sftp_channels", "many"}}, json{{"list_pages", 1}}}) {
    EXPECT_EQ(library_support::connect(tree_config(server, keys)), -1) << keys.dump();
    EXPECT_NE(last_error().find(keys.begin().key()), std::string::npos) << last_error();
  }
}

// The first file that fails ends the call with its message; what finished stays.
TEST(TreeFailure, AFileFailingMidTreeEndsTheCall) {
  constexpr int64_t kFailAt = 65536;
  ScriptServer server(ScriptMode::ReadFail, kFailAt);
  const std::string tree = server.root() + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  for (int i = 0; i < 12; ++i)
    fixtures::write_file(tree + "/small" + std::to_string(i), pattern(999));
  fixtures::write_file(tree + "/big", pattern(3 * kFailAt));
  TempDir local;
  const std::string into = local.file("into");
  ASSERT_EQ(library_support::connect(tree_config(server)), 0) << last_error();
  sftp_client_clear_log();
  EXPECT_EQ(sftp_client_download("/tree", into.c_str()), -1);
  EXPECT_EQ(last_error(), "remote read failed for '/tree/big'");
  const json record = progress();
  EXPECT_EQ(record["error"], "read failed");
  const json lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "FAILED /tree/big"), 1) << lines.dump();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DOWNLOAD OK tree"), 0) << lines.dump();
  // Finished files are whole; the one that failed keeps what it got.
  for (const auto& [name, digest] : tree_of(into)) {
    if (name == "big") {
      EXPECT_LE(size_of(into + "/big"), kFailAt);
    } else {
      EXPECT_EQ(digest, file_digest(tree + "/" + name)) << name;
    }
  }
  EXPECT_EQ(record["files_done"].get<int64_t>(), static_cast<int64_t>(tree_of(into).size()) - 1);
  sftp_client_disconnect();
}

TEST(TreeFailure, AFileFailingMidUploadNamesIt) {
  constexpr int64_t kFailAt = 65536;
  ScriptServer server(ScriptMode::WriteFail, kFailAt);
  TempDir local;
  const std::string tree = local.file("tree");
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  for (int i = 0; i < 6; ++i)
    fixtures::write_file(tree + "/small" + std::to_string(i), pattern(999));
  fixtures::write_file(tree + "/big", pattern(3 * kFailAt));
  ASSERT_EQ(library_support::connect(tree_config(server)), 0) << last_error();
  EXPECT_EQ(sftp_client_upload(tree.c_str(), "/up"), -1);
  EXPECT_EQ(last_error(), "remote write failed for '/up/big'");
  EXPECT_EQ(progress()["error"], "write failed");
  for (const auto& [name, digest] : tree_of(server.root() + "/up")) {
    if (name != "big") EXPECT_EQ(digest, file_digest(tree + "/" + name)) << name;
  }
  sftp_client_disconnect();
}

// A local tree deeper than any a user makes is refused before anything is copied.
TEST(TreeBounds, TooDeepALocalTreeIsRefused) {
  SshdServer server(plain_shell());
  TempDir local;
  TempDir remote;
  std::string path = local.file("deep");
  const std::string top = path;
  for (int depth = 0; depth <= 65; ++depth) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    path += "/d";
  }
  ASSERT_EQ(library_support::connect(tree_config(server)), 0) << last_error();
  sftp_client_clear_log();
  EXPECT_EQ(sftp_client_upload(top.c_str(), remote.file("copy").c_str()), -1);
  EXPECT_NE(last_error().find("is nested deeper than 64 levels"), std::string::npos)
      << last_error();
  EXPECT_FALSE(fs_support::exists(remote.file("copy")));
  EXPECT_EQ(log_lines(), json::array());
  sftp_client_disconnect();
}

// A folder that holds itself (a bind mount: links are never followed) ends the walk with its
// message, before anything is copied.
TEST(TreeBounds, ALocalLoopEndsWithItsMessage) {
  TempDir local;
  const std::string top = local.file("top");
  const std::string inner = top + "/a/again";
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((top + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
  if (::mount(top.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mounts here (needs root)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{inner};
  SshdServer server(plain_shell());
  TempDir remote;
  ASSERT_EQ(library_support::connect(tree_config(server)), 0) << last_error();
  EXPECT_EQ(sftp_client_upload(top.c_str(), remote.file("copy").c_str()), -1);
  EXPECT_EQ(last_error(), "folder '" + inner + "' is inside itself (a loop)");
  EXPECT_FALSE(fs_support::exists(remote.file("copy")));
  sftp_client_disconnect();
}

}  // namespace

namespace {

// Whatever a server lists, nothing is written outside the destination: names that are not one
// safe component, links on the server, and links already in the local tree are skipped.
TEST(TreeHostile, NamesFromTheServerNeverLeaveTheDestination) {
  ScriptServer server(ScriptMode::HostileNames);
  const std::string names = server.root() + "/names";
  ASSERT_EQ(::mkdir(names.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((names + "/sub").c_str(), 0755), 0);
  fixtures::write_file(names + "/ok", "fine!");
  fixtures::write_file(names + "/new\nline", "fine!");
  fixtures::write_file(names + "/sub/f", "fine!");
  fixtures::write_file(names + "/replaced", "fine!");
  ASSERT_EQ(::symlink("loop", (names + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("/", (names + "/out").c_str()), 0);
  TempDir local;
  TempDir outside;
  const std::string into = local.file("a/into");
  ASSERT_EQ(::mkdir(local.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
  // Links already in the destination, to a folder and to a file outside it.
  ASSERT_EQ(::symlink(outside.path().c_str(), (into + "/sub").c_str()), 0);
  fixtures::write_file(outside.file("victim"), "untouched");
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), (into + "/replaced").c_str()), 0);

  ASSERT_EQ(library_support::connect(tree_config(server)), 0) << last_error();
  sftp_client_clear_log();
  ASSERT_EQ(sftp_client_download("/names", into.c_str()), 0) << last_error();
  const std::map<std::string, std::string> expected{{"a", "<dir>"},
                                                    {"a/into", "<dir>"},
                                                    {"a/into/ok", digest("fine!")},
                                                    {"a/into/new\nline", digest("fine!")},
                                                    {"a/into/sub", "<other>"},
                                                    {"a/into/replaced", "<other>"}};
  EXPECT_EQ(tree_of(local.path()), expected);
  EXPECT_EQ(tree_of(outside.path()),
            (std::map<std::string, std::string>{{"victim", digest("untouched")}}));

  const json lines = log_lines();
  std::vector<std::string> skipped;
  for (const auto& line : lines) {
    if (line.get<std::string>().rfind("SKIPPED ", 0) == 0) skipped.push_back(line);
  }
  std::sort(skipped.begin(), skipped.end());
  // The empty name is passed over by libssh2 itself: it names no entry to skip.
  EXPECT_EQ(skipped,
            (std::vector<std::string>{
                "SKIPPED /names/../up (unsafe name)", "SKIPPED /names/../x (unsafe name)",
                "SKIPPED /names//etc/x (unsafe name)", "SKIPPED /names/a/b (unsafe name)",
                "SKIPPED /names/loop (symbolic link)", "SKIPPED /names/out (symbolic link)",
                "SKIPPED /names/replaced (link in the destination)",
                "SKIPPED /names/sub (link in the destination)", "SKIPPED /names/x (unsafe name)"}))
      << lines.dump();
  const json record = progress();
  EXPECT_EQ(record["files_done"], 2);
  // Every entry above but the folder sub. The copy walks a folder only once it is made, so the
  // file inside sub, which its line covers, is never looked at.
  EXPECT_EQ(record["files_skipped"], 8);

  // A folder that holds itself has no end: the walk stops at the depth bound, before anything
  // is made.
  const std::string self = local.file("self");
  EXPECT_EQ(sftp_client_download("/self", self.c_str()), -1);
  EXPECT_NE(last_error().find("is nested deeper than 64 levels"), std::string::npos)
      << last_error();
  EXPECT_FALSE(fs_support::exists(self));
  sftp_client_disconnect();
}

}  // namespace
