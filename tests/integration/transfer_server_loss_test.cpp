// A server that dies in the middle of a copy: the call fails within the time-out, the host process
// lives on (no SIGPIPE from writing to the dead connection), the session lock is free again and a
// new session works.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::SshdServer;
using fixtures::TempDir;

// Each case picks a direction, a protocol and the error expected when the server is killed during
// the copy. The copy runs on a worker thread while the test waits for its first block, kills the
// server and then collects the result, so the error text and record are read only after the call
// has returned. The dead session is closed before a second server starts, and a small download
// there shows that the library can connect and copy again.
struct LossCase {
  const char* label;
  bool upload;
  bool scp;
  const char* message;  // names the remote path
};

class TransferServerLoss : public testing::TestWithParam<LossCase> {};

TEST_P(TransferServerLoss, FailsInTimeAndLeavesTheLibraryUsable) {
  // If SIGPIPE were already ignored or handled, a write to the dead connection could not end the
  // process and the test would prove nothing.
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL) << "a SIGPIPE must be able to kill this process";

  const LossCase& c = GetParam();
  TempDir dir;
  const std::string local = dir.file("local.bin");
  const std::string remote = dir.file("remote.bin");
  // The source is the local file for an upload and the remote one for a download, large enough to
  // be still under way at the kill.
  fixtures::write_file(c.upload ? local : remote, pattern(64 * 1024 * 1024));
  {
    SshdServer server(plain_shell());
    ASSERT_EQ(connect_to(server), 0) << last_error();
    Background transfer([&] {
      if (c.scp) {
        return c.upload ? scp_client_upload(local.c_str(), remote.c_str(), 0)
                        : scp_client_download(remote.c_str(), local.c_str());
      }
      return c.upload ? sftp_client_upload(local.c_str(), remote.c_str())
                      : sftp_client_download(remote.c_str(), local.c_str());
    });
    ASSERT_TRUE(wait_until([] { return progress()["transferred"] >= kBlock; }));
    server.kill();
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(transfer.result(), -1);
    // The bound is three time-outs, not one, which leaves room for more than one blocking step to
    // run out before the call returns.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(3 * kTimeoutMs));
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, remote.c_str());
    EXPECT_EQ(last_error(), expected);
    EXPECT_FALSE(progress()["active"].get<bool>());

    // The session lock is free: calls that need it return.
    EXPECT_STREQ(sftp_client_list_dir(dir.path().c_str()), "[]");
    // Disconnecting must succeed even though the server at the other end is gone.
    EXPECT_EQ(sftp_client_disconnect(), 0);
  }
  SshdServer fresh(plain_shell());
  ASSERT_EQ(connect_to(fresh), 0) << last_error();
  fixtures::write_file(dir.file("after.txt"), "after");
  ASSERT_EQ(sftp_client_download(dir.file("after.txt").c_str(), dir.file("copy.txt").c_str()), 0)
      << last_error();
  EXPECT_EQ(fixtures::read_file(dir.file("copy.txt")), "after");
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, TransferServerLoss,
    testing::Values(LossCase{"sftp_download", false, false, "remote read failed for '%s'"},
                    LossCase{"sftp_upload", true, false, "remote write failed for '%s'"},
                    LossCase{"scp_download", false, true, "SCP read failed for '%s'"},
                    LossCase{"scp_upload", true, true, "SCP write failed for '%s'"}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.label); });

}  // namespace
