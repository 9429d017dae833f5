// Cancelling from another thread: a cancelled download removes only the file it created, a cancel
// made while a transfer is still opening its ends is honoured, and a cancelled upload counts every
// byte that reached the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::count_of;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;

constexpr int64_t kOpenDelayMs = 1500;  // long enough to cancel in, short of the time-out

bool is_link_to(const std::string& path, const std::string& target) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target;
}

// True once this transfer (not the one before it) has moved more than bytes.
bool moving_past(int64_t bytes) {
  const json p = progress();
  return p["active"].get<bool>() && p["transferred"].get<int64_t>() > bytes;
}

bool is_char_device(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Starts the transfer, waits until the server has the open request for remote_path in hand, and
// cancels while the transfer still waits for the answer.
int cancel_while_opening(ScriptServer& server, const std::string& remote_path,
                         const std::function<int()>& transfer) {
  const std::string request = "open requested: " + remote_path + "\n";
  const std::size_t before = count_of(server.log_text(), request);
  Background running(transfer);
  EXPECT_TRUE(wait_until([&] { return count_of(server.log_text(), request) > before; }))
      << server.log_text();
  EXPECT_FALSE(running.done());
  EXPECT_EQ(sftp_transfer_cancel(), 0);
  return running.result();
}

TEST(CancelDuringOpen, IsHonouredRightAfterTheBeginPhase) {
  ScriptServer server(ScriptMode::OpenLate, kOpenDelayMs);
  TempDir dir;
  const std::string content = pattern(5 * kBlock);
  fixtures::write_file(server.root() + "/down.bin", content);
  fixtures::write_file(dir.file("up.bin"), content);
  ASSERT_EQ(connect_to(server), 0) << last_error();

  // A cancel made while no transfer runs is still dropped.
  EXPECT_EQ(sftp_transfer_cancel(), 0);
  ASSERT_EQ(sftp_client_download("/down.bin", dir.file("first.bin").c_str()), 0) << last_error();
  EXPECT_FALSE(progress()["cancelled"].get<bool>());

  sftp_client_clear_log();
  const std::string local = dir.file("down.bin");
  EXPECT_EQ(cancel_while_opening(server, "/down.bin",
                                 [&] { return sftp_client_download("/down.bin", local.c_str()); }),
            -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  json p = progress();
  EXPECT_EQ(p["cancelled"], true);
  EXPECT_EQ(p["error"], "cancelled");
  EXPECT_EQ(p["transferred"], 0);
  EXPECT_EQ(p["total"], content.size());
  EXPECT_FALSE(exists(local)) << "the file this download created is removed";
  EXPECT_EQ(log_lines(),
            json::array({"CANCEL requested", "DOWNLOAD /down.bin -> " + local + " (163840 bytes)",
                         "DOWNLOAD CANCELLED /down.bin"}));

  sftp_client_clear_log();
  const std::string source = dir.file("up.bin");
  EXPECT_EQ(cancel_while_opening(server, "/up.bin",
                                 [&] { return sftp_client_upload(source.c_str(), "/up.bin"); }),
            -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  p = progress();
  EXPECT_EQ(p["cancelled"], true);
  EXPECT_EQ(p["direction"], "upload");
  EXPECT_EQ(p["transferred"], 0);
  EXPECT_EQ(size_of(server.root() + "/up.bin"), 0);
  EXPECT_EQ(log_lines(),
            json::array({"CANCEL requested", "UPLOAD " + source + " -> /up.bin (163840 bytes)",
                         "UPLOAD CANCELLED " + source}));
}

// What the local path names when the cancel comes decides what is removed: only the regular file
// this download created or truncated, never a link or a device the path leads through.
TEST(CancelledDownload, RemovesOnlyTheFileItCreated) {
  ScriptServer server(ScriptMode::OpenLate, kOpenDelayMs);
  TempDir dir;
  fixtures::write_file(server.root() + "/f.bin", pattern(3 * kBlock));
  ASSERT_EQ(connect_to(server), 0) << last_error();
  auto cancelled_download = [&](const std::string& local) {
    return cancel_while_opening(server, "/f.bin",
                                [&] { return sftp_client_download("/f.bin", local.c_str()); });
  };

  const std::string existing = dir.file("existing.bin");
  fixtures::write_file(existing, "old content");
  EXPECT_EQ(cancelled_download(existing), -1);
  EXPECT_FALSE(exists(existing)) << "a file the download truncated is its own partial file";

  const std::string target = dir.file("target.bin");
  const std::string link = dir.file("link.bin");
  fixtures::write_file(target, "old content");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(cancelled_download(link), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  EXPECT_TRUE(is_link_to(link, target));
  EXPECT_TRUE(exists(target));

  // A private copy of /dev/null: a host running as root that downloads to /dev/null and cancels
  // must not delete it.
  const std::string null_copy = dir.file("null");
  if (::mknod(null_copy.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod needs CAP_MKNOD";
  }
  EXPECT_EQ(cancelled_download(null_copy), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  EXPECT_TRUE(is_char_device(null_copy));
}

// The same rule for both protocols in the middle of the copy: the file the download created goes,
// a link it wrote through stays, and the link's target keeps what arrived; a device stays.
TEST(CancelledDownload, MidCopyRemovesItsFileButNotALink) {
  SshdServer server(plain_shell());
  TempDir dir;
  const std::string content = pattern(64 * 1024 * 1024);
  const std::string remote = dir.file("big.bin");
  fixtures::write_file(remote, content);
  ASSERT_EQ(connect_to(server), 0) << last_error();
  for (const Protocol& protocol : {kSftp, kScp}) {
    SCOPED_TRACE(protocol.name);
    auto cancelled_mid_copy = [&](const std::string& local) {
      Background running([&] { return protocol.download(remote.c_str(), local.c_str()); });
      EXPECT_TRUE(wait_until([] { return moving_past(0); }));
      sftp_transfer_cancel();
      EXPECT_EQ(running.result(), -1);
      EXPECT_EQ(last_error(), "transfer cancelled");
    };

    const std::string created = dir.file("created.bin");
    cancelled_mid_copy(created);
    EXPECT_FALSE(exists(created));

    const std::string target = dir.file("target.bin");
    const std::string link = dir.file("link.bin");
    fixtures::write_file(target, "old content");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    cancelled_mid_copy(link);
    EXPECT_TRUE(is_link_to(link, target));
    const std::string kept = fixtures::read_file(target);
    EXPECT_EQ(digest(kept), digest(content.substr(0, kept.size())));
    ASSERT_EQ(::unlink(link.c_str()), 0);

    const std::string null_copy = dir.file("null");
    if (::mknod(null_copy.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
      cancelled_mid_copy(null_copy);
      EXPECT_TRUE(is_char_device(null_copy));
      ASSERT_EQ(::unlink(null_copy.c_str()), 0);
    }
  }
}

// Up to the in-flight window is on its way when the cancel is seen; those bytes still land, so
// the upload lets them be acknowledged and counts them before it ends.
TEST(CancelledUpload, CountsEveryByteTheServerHolds) {
  SshdServer server;
  TempDir dir;
  const std::string content = pattern(64 * 1024 * 1024);
  fixtures::write_file(dir.file("up.bin"), content);
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string remote = dir.file("remote.bin");

  Background upload([&] { return sftp_client_upload(dir.file("up.bin").c_str(), remote.c_str()); });
  EXPECT_TRUE(wait_until([] { return moving_past(4 * 1024 * 1024); }));
  sftp_transfer_cancel();
  EXPECT_EQ(upload.result(), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  const json p = progress();
  EXPECT_EQ(p["cancelled"], true);
  const std::string stored = fixtures::read_file(remote);
  EXPECT_EQ(static_cast<int64_t>(stored.size()), p["transferred"].get<int64_t>());
  EXPECT_LT(stored.size(), content.size());
  EXPECT_EQ(digest(stored), digest(content.substr(0, stored.size())));
}

}  // namespace
