// A transfer on a worker thread while a user-interface thread polls progress, reads the log and
// the session, lists local folders and cancels: none of those waits for the transfer.
//
// Shared result buffers are the host's to keep apart: here the info buffer (progress, session
// description) and the json buffer (log, remote listing) each have one writer at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;

TEST(TransferProgressPolling, NeverGoesBackAndEndsFinished) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  constexpr int64_t kSize = 8 * 1024 * 1024 + 123;

  // Each source has its own name, so a poll tells this transfer's record from the previous one.
  struct Run {
    std::string source;
    std::function<int(const char*, const char*)> call;
  };
  const Run runs[] = {
      {"sftp-down.bin", [](const char* s, const char* d) { return sftp_client_download(s, d); }},
      {"sftp-up.bin", [](const char* s, const char* d) { return sftp_client_upload(s, d); }},
      {"scp-down.bin", [](const char* s, const char* d) { return scp_client_download(s, d); }},
      {"scp-up.bin", [](const char* s, const char* d) { return scp_client_upload(s, d, 0); }},
  };
  for (const Run& run : runs) {
    const std::string source = dir.file(run.source);
    const std::string destination = dir.file(run.source + ".copy");
    fixtures::write_file(source, pattern(kSize, run.source.size()));
    Background transfer([&] { return run.call(source.c_str(), destination.c_str()); });
    int64_t last = 0;
    int active_polls = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!transfer.done() && std::chrono::steady_clock::now() < deadline) {
      const json p = progress();
      if (p["name"] != run.source) continue;
      const int64_t transferred = p["transferred"].get<int64_t>();
      EXPECT_GE(transferred, last) << run.source;
      last = transferred;
      if (p["active"].get<bool>()) {
        EXPECT_FALSE(ended) << "active again after the end";
        EXPECT_FALSE(p["finished"].get<bool>());
        EXPECT_EQ(p["total"], kSize);
        ++active_polls;
      } else {
        ended = true;
        EXPECT_TRUE(p["finished"].get<bool>());
      }
    }
    ASSERT_EQ(transfer.result(), 0) << last_error();
    EXPECT_GT(active_polls, 0) << run.source;
    const json p = progress();
    EXPECT_FALSE(p["active"].get<bool>());
    EXPECT_TRUE(p["finished"].get<bool>());
    EXPECT_EQ(p["transferred"], kSize);
    EXPECT_DOUBLE_EQ(p["percent"].get<double>(), 100.0);
    EXPECT_EQ(file_digest(destination), file_digest(source));
  }
}

// What the descriptors of this process that name the local file or any socket would hand to a
// program the host starts: those not marked close-on-exec.
std::vector<std::string> inheritable_descriptors(const std::string& local_file) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || (target != local_file && target.rfind("socket:", 0) != 0)) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(target);
  }
  return found;
}

// A download from a server that stops answering part-way: once started, the transfer holds the
// session until its time-out.
class TransferHoldingTheSession : public testing::Test {
 protected:
  static constexpr int64_t kStallAt = 65536;

  TransferHoldingTheSession() : server_(ScriptMode::Stall, kStallAt) {}

  // Starts the download on a worker and returns once it sits at the stall, from where the server
  // answers nothing.
  void start_stalled_download() {
    fixtures::write_file(server_.root() + "/big.bin", pattern(1024 * 1024));
    ASSERT_EQ(connect_to(server_), 0) << last_error();
    transfer_ = std::make_unique<Background>(
        [this] { return sftp_client_download("/big.bin", local_.c_str()); });
    ASSERT_TRUE(wait_until([] {
      const json p = progress();
      return p["active"].get<bool>() && p["transferred"] == kStallAt;
    }));
  }

  ScriptServer server_;
  TempDir dir_;
  const std::string local_ = dir_.file("big.bin");
  // Last, so it is joined before the server and the folder go.
  std::unique_ptr<Background> transfer_;
};

TEST_F(TransferHoldingTheSession, UiCallsReturnWhileItStalls) {
  const std::string& local = local_;
  fixtures::write_file(dir_.file("shown.txt"), "x");
  ASSERT_NO_FATAL_FAILURE(start_stalled_download());
  Background& transfer = *transfer_;

  // The elapsed time runs on while nothing moves, and the rate falls with it.
  const json first = progress();
  json second;
  ASSERT_TRUE(wait_until([&] {
    second = progress();
    return second["elapsed_ms"].get<int64_t>() > first["elapsed_ms"].get<int64_t>();
  })) << "the elapsed time stood still: "
      << second.dump();
  EXPECT_TRUE(second["active"].get<bool>());
  EXPECT_GT(second["elapsed_ms"].get<int64_t>(), first["elapsed_ms"].get<int64_t>());
  EXPECT_LE(second["bytes_per_sec"].get<int64_t>(), first["bytes_per_sec"].get<int64_t>());

  EXPECT_EQ(log_lines().back(), "DOWNLOAD /big.bin -> " + local + " (1048576 bytes)");
  // A program the host starts now gets neither the session's socket nor the file being written.
  EXPECT_EQ(inheritable_descriptors(local), std::vector<std::string>{});
  EXPECT_EQ(sftp_client_is_connected(), 1);
  EXPECT_TRUE(json::parse(sftp_client_session_info())["connected"].get<bool>());
  std::set<std::string> names;
  for (const auto& entry : json::parse(sftp_client_list_local(dir_.path().c_str()))) {
    names.insert(entry["name"].get<std::string>());
  }
  EXPECT_TRUE(names.count("shown.txt"));
  EXPECT_TRUE(names.count("big.bin"));
  EXPECT_EQ(sftp_transfer_cancel(), 0);
  EXPECT_EQ(log_lines().back(), "CANCEL requested");
  EXPECT_FALSE(transfer.done()) << "every call above returned while the transfer ran";
  EXPECT_TRUE(progress()["active"].get<bool>());

  // The cancel is looked at between blocks; the stalled read ends by the time-out first.
  EXPECT_EQ(transfer.result(), -1);
  EXPECT_EQ(last_error(), "remote read failed for '/big.bin'");
  const json ended = progress();
  EXPECT_TRUE(ended["finished"].get<bool>());
  EXPECT_TRUE(ended["cancelled"].get<bool>());
  EXPECT_EQ(ended["error"], "read failed");
  EXPECT_EQ(ended["transferred"], kStallAt);
}

TEST_F(TransferHoldingTheSession, RemoteCallsWaitForIt) {
  ASSERT_NO_FATAL_FAILURE(start_stalled_download());
  Background& transfer = *transfer_;
  // The transfer now sits in a read that ends only by the time-out, and then in a close that ends
  // the same way. Had the listing not waited for the session, it would have timed out on the
  // stalled channel first and returned while the transfer still ran.
  // The transfer records its end before it gives up the session, so the record, unlike the
  // transfer thread's return, is already there when the listing gets its turn.
  std::string listed;
  bool transfer_over = false;
  Background listing([&] {
    listed = sftp_client_list_dir("/");
    const json p = progress();
    transfer_over = p["finished"].get<bool>() && !p["active"].get<bool>();
    return 0;
  });
  EXPECT_EQ(transfer.result(), -1);
  EXPECT_EQ(listing.result(), 0);
  EXPECT_TRUE(transfer_over) << "the listing returned before the transfer had ended";
  EXPECT_EQ(listed, "[]") << "the channel stays stalled after the transfer";
}

}  // namespace
