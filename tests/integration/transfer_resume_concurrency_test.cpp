// A cancel from another thread with "resume" on is a pause: the call ends as cancelled, what
// reached the destination stays, and the next call goes on from there.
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

// Large enough that the cancel lands mid-copy, small enough for a few seconds under sanitizers.
constexpr std::size_t kFileBytes = 32u << 20;
constexpr int64_t kCancelAfter = 4 * kBlock;

struct Direction {
  const char* name;
  bool upload;
};

class ResumePause : public testing::TestWithParam<Direction> {};

TEST_P(ResumePause, CancelKeepsThePartialFileAndTheNextCallContinues) {
  const bool upload = GetParam().upload;
  SshdServer server(plain_shell());
  TempDir dir;
  const std::string source = dir.file("source.bin");
  const std::string destination = dir.file("copy.bin");
  const std::string content = pattern(kFileBytes);
  fixtures::write_file(source, content);
  json config = config_for(server, kTimeoutMs * 4);
  config["resume"] = true;
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  auto transfer = [&] {
    return upload ? sftp_client_upload(source.c_str(), destination.c_str())
                  : sftp_client_download(source.c_str(), destination.c_str());
  };

  Background worker(transfer);
  // Only an active record is this transfer's: the last one's ended record counts its bytes too.
  ASSERT_TRUE(wait_until([] {
    const json record = progress();
    return record["active"] == true && record["transferred"].get<int64_t>() >= kCancelAfter;
  }));
  sftp_transfer_cancel();
  ASSERT_EQ(worker.result(), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  const json paused = progress();
  EXPECT_EQ(paused["cancelled"], true);
  EXPECT_EQ(paused["error"], "cancelled");
  const int64_t kept = size_of(destination);
  // The count says what the destination holds (an upload's last acknowledged bytes included).
  ASSERT_EQ(kept, paused["transferred"].get<int64_t>());
  ASSERT_GT(kept, 0);

  sftp_client_clear_log();
  ASSERT_EQ(transfer(), 0) << last_error();
  const std::string line =
      "RESUME " + destination + " at " + std::to_string(kept) + " (tail matches)";
  bool resumed = false;
  for (const auto& l : log_lines()) resumed = resumed || l == line;
  EXPECT_TRUE(resumed) << log_lines().dump();
  EXPECT_EQ(file_digest(destination), digest(content));
  const json done = progress();
  EXPECT_EQ(done["transferred"], kFileBytes);
  EXPECT_EQ(done["total"], kFileBytes);
  sftp_client_disconnect();
}

INSTANTIATE_TEST_SUITE_P(BothWays, ResumePause,
                         testing::Values(Direction{"Download", false}, Direction{"Upload", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
