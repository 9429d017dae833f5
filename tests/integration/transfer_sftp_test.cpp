// SFTP download and upload: the checks before anything is opened, cancellation at each point a
// transfer can be, and every way a copy can fail, each with its message, record and log. What
// SFTP does as SCP does is tested over both in transfer_protocols_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;

// Drives the SFTP calls against a local sshd, or a scripted server that fails at a set offset,
// then compares return code, error text, progress record, log and the bytes left on disk. Paths
// handed to sshd as remote lie in the test's own temporary folder, so both ends can be read
// directly. Calls take no session handle, so record, log and cancel flag are shared state: tests
// clear or snapshot them before the calls they judge. Cancellation tests feed uploads through a
// named pipe, which holds a transfer at an exact byte count.
constexpr const char kNeverUsed[] =
    "{\"active\":false,\"direction\":\"download\",\"name\":\"\",\"transferred\":0,\"total\":0,"
    "\"percent\":0.0,\"bytes_per_sec\":0,\"elapsed_ms\":0,\"cancelled\":false,\"finished\":false,"
    "\"error\":\"\"}";

// The download gets a null and an empty path as well, so the message shows which check ran first.
// It needs a process with no connection open.
TEST(SftpTransferChecks, NotConnectedComesBeforeThePaths) {
  EXPECT_EQ(sftp_client_download(nullptr, ""), -1);
  EXPECT_EQ(last_error(), "not connected");
  EXPECT_EQ(sftp_client_upload("/etc/hostname", "/tmp/x"), -1);
  EXPECT_EQ(last_error(), "not connected");
  EXPECT_STREQ(sftp_transfer_progress(), kNeverUsed);
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

TEST(SftpTransferChecks, MissingPathsAreRefusedBeforeAnythingOpens) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  fixtures::write_file(dir.file("here.txt"), "kept");
  sftp_client_clear_log();
  struct Case {
    const char* first;
    const char* second;
  };
  const std::string here = dir.file("here.txt");
  // The upload swaps the pair, so both argument positions are tried as null and as empty in both
  // directions. The existing file is the destination of the download in the first two cases and of
  // the upload in the last two; opening it for writing too early would truncate "kept".
  for (const Case c : {Case{nullptr, here.c_str()}, Case{"", here.c_str()},
                       Case{here.c_str(), nullptr}, Case{here.c_str(), ""}}) {
    EXPECT_EQ(sftp_client_download(c.first, c.second), -1);
    EXPECT_EQ(last_error(), "both remote and local paths are required");
    EXPECT_EQ(sftp_client_upload(c.second, c.first), -1);
    EXPECT_EQ(last_error(), "both local and remote paths are required");
  }
  EXPECT_EQ(fixtures::read_file(here), "kept");
  EXPECT_STREQ(sftp_transfer_progress(), kNeverUsed);
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

TEST(SftpTransferChecks, OpenFailuresLeaveThePreviousRecordAndTheLogAlone) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  fixtures::write_file(dir.file("a.txt"), "alpha");
  ASSERT_EQ(sftp_client_download(dir.file("a.txt").c_str(), dir.file("b.txt").c_str()), 0);
  sftp_transfer_cancel();  // raised after the last transfer; a failed open must not clear it
  // Both snapshots come after the cancel and therefore include its effects. Taken earlier, they
  // could differ from the later state even if the failed opens changed nothing.
  const std::string record = sftp_transfer_progress();
  const std::string log = sftp_client_get_log();

  struct Case {
    bool download;
    std::string source, destination, message;
  };
  // The parent folders do not exist, so creating this file fails whatever rights the account has.
  const std::string missing = dir.file("no/such/folder/f.txt");
  // In the first case the destination already holds "alpha", which would be lost if the local file
  // were opened before the remote one. In the third, c.txt must not appear, so the upload has to
  // open its source first.
  const Case cases[] = {
      {true, dir.file("absent.txt"), dir.file("b.txt"),
       "cannot open remote file '" + dir.file("absent.txt") + "'"},
      {true, dir.file("a.txt"), missing, "cannot write local file '" + missing + "'"},
      {false, dir.file("absent.txt"), dir.file("c.txt"),
       "cannot read local file '" + dir.file("absent.txt") + "'"},
      {false, dir.file("a.txt"), missing,
       "cannot create remote file '" + missing + "' (permission denied?)"},
  };
  for (const Case& c : cases) {
    const int rc = c.download ? sftp_client_download(c.source.c_str(), c.destination.c_str())
                              : sftp_client_upload(c.source.c_str(), c.destination.c_str());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(sftp_transfer_progress(), record) << c.message;
  }
  EXPECT_EQ(sftp_client_get_log(), log);
  EXPECT_EQ(fixtures::read_file(dir.file("b.txt")), "alpha") << "remote opened before local";
  EXPECT_FALSE(exists(dir.file("c.txt")));
}

// An upload from a pipe, held at an exact block count when the cancel comes: blocks still to
// read are dropped when the flag is seen, and a cancel after the last block changes nothing.
struct FifoCancelCase {
  const char* name;
  int blocks_before;  // written and counted before the cancel
  int blocks_after;   // written after it, before the end of the file
};

class SftpFifoCancel : public testing::TestWithParam<FifoCancelCase> {};

TEST_P(SftpFifoCancel, KeepsTheWholeBlocksSentBeforeIt) {
  const FifoCancelCase& c = GetParam();
  const bool succeeds = c.blocks_after == 0;
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string local = dir.file("pipe.in");
  const std::string remote = dir.file("kept.bin");
  make_fifo(local);
  const std::size_t sent_before = static_cast<std::size_t>(c.blocks_before) * kBlock;
  const std::string data =
      pattern(static_cast<std::size_t>(c.blocks_before + c.blocks_after) * kBlock);

  Background transfer([&] { return sftp_client_upload(local.c_str(), remote.c_str()); });
  FifoWriter writer(local);
  ASSERT_TRUE(writer.is_open());
  ASSERT_TRUE(writer.write_all(data.substr(0, sent_before)));
  ASSERT_TRUE(wait_until([&] { return progress()["transferred"] == sent_before; }));
  sftp_transfer_cancel();
  // The next block is read, then dropped when the flag is seen.
  ASSERT_TRUE(writer.write_all(data.substr(sent_before)));
  writer.close();  // the end of the file comes after the cancel

  EXPECT_EQ(transfer.result(), succeeds ? 0 : -1);
  EXPECT_EQ(last_error(), succeeds ? "" : "transfer cancelled");
  EXPECT_EQ(file_digest(remote), digest(data.substr(0, sent_before)));
  const json p = progress();
  EXPECT_EQ(p["direction"], "upload");
  EXPECT_TRUE(p["cancelled"].get<bool>());
  EXPECT_TRUE(p["finished"].get<bool>());
  EXPECT_EQ(p["error"], succeeds ? "" : "cancelled");
  EXPECT_EQ(p["transferred"], sent_before);
  EXPECT_EQ(p["total"], 0) << "a pipe has no size to measure";
  const json lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "CANCEL requested");
  EXPECT_EQ(lines.back(), succeeds ? "UPLOAD OK pipe.in" : "UPLOAD CANCELLED " + local);
}

INSTANTIATE_TEST_SUITE_P(Points, SftpFifoCancel,
                         testing::Values(FifoCancelCase{"MidUpload", 3, 1},
                                         FifoCancelCase{"AfterTheLastBlock", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer that opens both ends clears an earlier request, whereas a failed open leaves it
// standing.
TEST(SftpTransferCancel, ARequestBeforeTheTransferIsDiscarded) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  fixtures::write_file(dir.file("a.bin"), pattern(100000));
  EXPECT_EQ(sftp_transfer_cancel(), 0);
  ASSERT_EQ(sftp_client_download(dir.file("a.bin").c_str(), dir.file("b.bin").c_str()), 0)
      << last_error();
  EXPECT_EQ(file_digest(dir.file("b.bin")), digest(pattern(100000)));
  EXPECT_FALSE(progress()["cancelled"].get<bool>());
}

// The server sends exactly the bytes before the failure offset, then fails every read. Reads run
// ahead of the copy, so where in a read call the failure lands varies from run to run: the partial
// file must hold every byte the server sent, whichever call met the failure, so each case runs
// often enough to meet the failure at every place.
class SftpReadFailure : public testing::TestWithParam<int64_t> {};

TEST_P(SftpReadFailure, PartialFileHoldsEveryByteSentBeforeTheFailure) {
  constexpr int kRuns = 15;
  const int64_t sent = GetParam();
  ScriptServer server(ScriptMode::ReadFail, sent);
  TempDir dir;
  // Twice the failure offset, so the failure falls halfway through the file and total, the full
  // size, differs from transferred.
  const std::string content = pattern(static_cast<std::size_t>(sent) * 2);
  fixtures::write_file(server.root() + "/f.bin", content);
  ASSERT_EQ(connect_to(server), 0) << last_error();
  for (int run = 0; run < kRuns; ++run) {
    // Cleared on every run, so the single line expected below belongs to this download alone.
    sftp_client_clear_log();
    EXPECT_EQ(sftp_client_download("/f.bin", dir.file("f.bin").c_str()), -1);
    EXPECT_EQ(last_error(), "remote read failed for '/f.bin'");
    const json p = progress();
    EXPECT_EQ(p["error"], "read failed");
    EXPECT_EQ(p["total"], content.size());
    const std::string kept = fixtures::read_file(dir.file("f.bin"));
    ASSERT_EQ(digest(kept), digest(content.substr(0, static_cast<std::size_t>(sent))))
        << "run " << run;
    EXPECT_EQ(p["transferred"], sent);
    EXPECT_EQ(log_lines().size(), 1u);
  }
}

// With blocks of 32768 bytes, 65536 ends exactly on a block boundary, while 200000 is six blocks
// plus 3392 bytes, so a partial last block must be kept too.
INSTANTIATE_TEST_SUITE_P(FailureOffsets, SftpReadFailure, testing::Values(65536, 200000),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(SftpTransferFailure, RemoteWriteFailureKeepsWhatTheServerTook) {
  ScriptServer server(ScriptMode::WriteFail);
  TempDir dir;
  const std::string content = pattern(200000);
  fixtures::write_file(dir.file("up.bin"), content);
  ASSERT_EQ(connect_to(server), 0) << last_error();
  sftp_client_clear_log();
  EXPECT_EQ(sftp_client_upload(dir.file("up.bin").c_str(), "/up.bin"), -1);
  EXPECT_EQ(last_error(), "remote write failed for '/up.bin'");
  const json p = progress();
  EXPECT_EQ(p["error"], "write failed");
  EXPECT_EQ(p["total"], 200000);
  // The server keeps 65536 of the 200000 bytes, two whole blocks. The partial remote file is left
  // in place after the failure, not removed.
  EXPECT_EQ(file_digest(server.root() + "/up.bin"), digest(content.substr(0, 65536)));
  EXPECT_EQ(log_lines().size(), 1u);
}

}  // namespace
