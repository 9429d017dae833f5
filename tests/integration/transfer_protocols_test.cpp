// What SFTP and SCP transfers do alike, run over both: a cancel in the middle of a download, a full
// local or remote disk, and a local source that opens but cannot be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::SshdServer;
using fixtures::TempDir;

class EitherProtocol : public testing::TestWithParam<Protocol> {};

TEST_P(EitherProtocol, CancelMidDownloadKeepsThePipeAndTheSession) {
  const Protocol& protocol = GetParam();
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const FifoCancel run = cancel_download_into_fifo(protocol, dir);
  ASSERT_TRUE(run.cancelled);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  // The pipe is no file the download created: it is left in place (regular files are removed,
  // see transfer_cancel_concurrency_test.cpp).
  EXPECT_TRUE(exists(run.local));

  const json p = progress();
  EXPECT_TRUE(p["cancelled"].get<bool>());
  EXPECT_TRUE(p["finished"].get<bool>());
  EXPECT_EQ(p["error"], "cancelled");
  EXPECT_EQ(p["total"], FifoCancel::kSize);
  EXPECT_EQ(p["transferred"], run.arrived.size()) << "the block read at the cancel is dropped";
  EXPECT_LT(run.arrived.size(), static_cast<std::size_t>(FifoCancel::kSize));
  EXPECT_EQ(log_lines().back(),
            std::string(protocol.log_prefix) + "DOWNLOAD CANCELLED " + run.remote);

  // Whatever the cancel gave up short (the SCP channel) leaves the session going.
  expect_session_still_downloads(protocol, dir);
}

// Copies a file of 100 and one of 200000 bytes (one write too few bytes, or a whole file in one
// write) to /dev/full, and expects each copy to fail with message and record_error, logging only
// its start line.
void expect_full_disk_failures(int32_t (*copy)(const char*, const char*), const TempDir& dir,
                               const std::string& message, const char* record_error) {
  for (const int64_t size : {int64_t{100}, int64_t{200000}}) {
    SCOPED_TRACE(size);
    fixtures::write_file(dir.file("src.bin"), pattern(size));
    sftp_client_clear_log();
    EXPECT_EQ(copy(dir.file("src.bin").c_str(), "/dev/full"), -1);
    EXPECT_EQ(last_error(), message);
    EXPECT_EQ(progress()["error"], record_error);
    EXPECT_EQ(log_lines().size(), 1u) << "only the start line";
  }
}

TEST_P(EitherProtocol, FullLocalDiskEndsWithLocalWriteFailed) {
  const Protocol& protocol = GetParam();
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  expect_full_disk_failures(protocol.download, dir, "local write failed (disk full?)",
                            "local write failed");
  EXPECT_TRUE(exists("/dev/full")) << "a failed download keeps its destination";
}

// The server takes the file but cannot store it. Over SCP its verdict comes only after all the
// data and our own status, so the upload must still wait for it.
TEST_P(EitherProtocol, FullRemoteDiskEndsWithWriteFailed) {
  const Protocol& protocol = GetParam();
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string kind = protocol.name == std::string("Scp") ? "SCP" : "remote";
  expect_full_disk_failures(protocol.upload, dir, kind + " write failed for '/dev/full'",
                            "write failed");
  fixtures::write_file(dir.file("small.bin"), "small");
  ASSERT_EQ(protocol.upload(dir.file("small.bin").c_str(), dir.file("copy.bin").c_str()), 0)
      << last_error();
  EXPECT_EQ(fixtures::read_file(dir.file("copy.bin")), "small");
}

INSTANTIATE_TEST_SUITE_P(Protocols, EitherProtocol, testing::Values(kSftp, kScp), protocol_name);

// This process's memory opens as a file, but reading its first page fails (nothing is mapped
// there). SFTP meets the failure at its first read. SCP must announce the size before the data,
// and a file that measures 0 bytes and cannot show it holds none is refused before the channel
// opens. A folder is refused by both before it is read (transfer_soundness_test.cpp).
struct UnreadableCase {
  Protocol protocol;
  const char* message;       // format naming the source
  const char* record_error;  // nullptr: the record is left as it was
};

class UnreadableLocalSource : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableLocalSource, IsAFailureNotAnEmptyUpload) {
  const UnreadableCase& c = GetParam();
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string unreadable = "/proc/self/mem";
  const std::string record = sftp_transfer_progress();
  EXPECT_EQ(c.protocol.upload(unreadable.c_str(), dir.file("copy").c_str()), -1);
  char message[512];
  std::snprintf(message, sizeof message, c.message, unreadable.c_str());
  EXPECT_EQ(last_error(), message);
  if (c.record_error == nullptr) {
    EXPECT_EQ(sftp_transfer_progress(), record);
    EXPECT_FALSE(exists(dir.file("copy")));
  } else {
    EXPECT_EQ(progress()["error"], c.record_error);
    EXPECT_EQ(progress()["transferred"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, UnreadableLocalSource,
    testing::Values(UnreadableCase{kSftp, "local read failed for '%s'", "local read failed"},
                    UnreadableCase{kScp,
                                   "cannot send '%s' over SCP (its size cannot be known in "
                                   "advance)",
                                   nullptr}),
    [](const testing::TestParamInfo<UnreadableCase>& info) {
      return std::string(info.param.protocol.name);
    });

}  // namespace
