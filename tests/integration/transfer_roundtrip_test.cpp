// Files of sizes around the block boundaries copied each way over SFTP and SCP, checked byte for
// byte on both ends, with the record and the log lines each transfer leaves.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::SshdServer;
using fixtures::TempDir;

// One protocol and one file size, which together make one test case.
struct RoundTrip {
  // Held by value: cases() fills this from a braced list whose elements end with its loop, so a
  // pointer or reference to them would dangle.
  Protocol protocol;
  int64_t size;
};

// Googletest needs unique names made of letters, digits and underscores, so the sizes must be
// distinct and not negative; size 70000 gives a name ending in "_70000".
std::string label(const testing::TestParamInfo<RoundTrip>& info) {
  return std::string(info.param.protocol.name) + "_" + std::to_string(info.param.size);
}

class TransferRoundTrip : public testing::TestWithParam<RoundTrip> {
 protected:
  int download(const std::string& remote, const std::string& local) {
    return GetParam().protocol.download(remote.c_str(), local.c_str());
  }
  int upload(const std::string& local, const std::string& remote) {
    return GetParam().protocol.upload(local.c_str(), remote.c_str());
  }
  std::string prefix() const { return GetParam().protocol.log_prefix; }

  // Reads the record of the latest transfer, so it has to run after each copy and before the next
  // one starts.
  void expect_ended_complete(int64_t size, const char* direction) {
    const json p = progress();
    EXPECT_FALSE(p["active"].get<bool>());
    EXPECT_TRUE(p["finished"].get<bool>());
    EXPECT_FALSE(p["cancelled"].get<bool>());
    EXPECT_EQ(p["direction"], direction);
    EXPECT_EQ(p["transferred"], size);
    EXPECT_EQ(p["total"], size);
    // An empty file ends at 0 percent although it is finished, so completion shows in "finished"
    // and not in the percentage.
    EXPECT_DOUBLE_EQ(p["percent"].get<double>(), size == 0 ? 0.0 : 100.0);
    EXPECT_EQ(p["error"], "");
    EXPECT_EQ(last_error(), "");
  }
};

TEST_P(TransferRoundTrip, BothWaysByteForByte) {
  const int64_t size = GetParam().size;
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  // The final check compares the whole log, so it must be emptied after connecting and not again
  // between the two copies.
  sftp_client_clear_log();

  const std::string served = pattern(size, 11);
  // Server and test share one file system, so paths in this folder serve as remote and as local
  // ones, and both ends can be read directly.
  fixtures::write_file(dir.file("served.bin"), served);
  ASSERT_EQ(download(dir.file("served.bin"), dir.file("fetched.bin")), 0) << last_error();
  EXPECT_EQ(file_digest(dir.file("fetched.bin")), digest(served));
  EXPECT_EQ(progress()["name"], "served.bin");
  expect_ended_complete(size, "download");

  const std::string sent = pattern(size, 23);
  fixtures::write_file(dir.file("local.bin"), sent);
  ASSERT_EQ(upload(dir.file("local.bin"), dir.file("stored.bin")), 0) << last_error();
  EXPECT_EQ(file_digest(dir.file("stored.bin")), digest(sent));
  EXPECT_EQ(progress()["name"], "local.bin");
  expect_ended_complete(size, "upload");

  const std::string bytes = " (" + std::to_string(size) + " bytes)";
  // Exactly four lines in this order: a start line carries both full paths and the size, an OK
  // line just the source's file name. An extra line from either copy fails the test.
  EXPECT_EQ(log_lines(), json::array({prefix() + "DOWNLOAD " + dir.file("served.bin") + " -> " +
                                          dir.file("fetched.bin") + bytes,
                                      prefix() + "DOWNLOAD OK served.bin",
                                      prefix() + "UPLOAD " + dir.file("local.bin") + " -> " +
                                          dir.file("stored.bin") + bytes,
                                      prefix() + "UPLOAD OK local.bin"}));
}

// SFTP moves up to this much per libssh2 call (the library's in-flight window), so sizes around
// it and around two of it check how the window is refilled and drained.
constexpr int64_t kWindow = 4 * 1024 * 1024;
// The last size is two full windows, then one block and one byte, so the copy ends on a partial
// block after the window has been refilled.
constexpr int64_t kSizes[] = {0,
                              1,
                              kBlock - 1,
                              kBlock,
                              kBlock + 1,
                              70000,
                              3 * 1024 * 1024 + 5,
                              kWindow - 1,
                              kWindow,
                              kWindow + 1,
                              2 * kWindow + kBlock + 1};

// Pairs each protocol with each size: 2 protocols and 11 sizes give 22 cases, so SCP runs the
// window sizes too.
std::vector<RoundTrip> cases() {
  std::vector<RoundTrip> all;
  for (const Protocol& p : {kSftp, kScp}) {
    for (int64_t size : kSizes) all.push_back({p, size});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferRoundTrip, testing::ValuesIn(cases()), label);

}  // namespace
