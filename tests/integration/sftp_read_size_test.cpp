// How much each SFTP read asks for: what the server's limits@openssh.com answer allows, within
// one SFTP packet and never below 1 KiB, and 30000 bytes when the server tells nothing usable.
// The file arrives whole either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::TempDir;

constexpr int64_t kDefaultReadSize = 30000;
constexpr int64_t kOnePacketReadSize = 256 * 1024 - 1024;

// The sizes of the read requests in the server's log, in order.
std::vector<int64_t> requested_sizes(const std::string& log) {
  static const std::string kMark = "read requested: ";
  std::vector<int64_t> sizes;
  for (std::size_t at = log.find(kMark); at != std::string::npos; at = log.find(kMark, at + 1)) {
    sizes.push_back(std::stoll(log.substr(at + kMark.size())));
  }
  return sizes;
}

TEST(SftpReadSize, FollowsTheLimitsTheServerTells) {
  struct Case {
    const char* what;
    int64_t param;
    int64_t read_size;
  };
  const Case cases[] = {
      {"a limit above the default", 65536, 65536},
      {"a limit below the default", 4096, 4096},
      {"a limit beyond one packet", 10 * 1024 * 1024, kOnePacketReadSize},
      {"a limit too small to be of use", 100, 1024},
      {"a limit of 0", 0, kDefaultReadSize},
      {"the request refused", fixtures::kReadLimitsRefused, kDefaultReadSize},
      {"an answer too short", fixtures::kReadLimitsGarbled, kDefaultReadSize},
      {"no extension offered", fixtures::kReadLimitsAbsent, kDefaultReadSize},
  };
  // Large enough that a read call's buffer allows requests of a whole packet.
  const std::string content = pattern(4 * 1024 * 1024 + 123);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptServer server(ScriptMode::ReadLimits, c.param);
    TempDir dir;
    fixtures::write_file(server.root() + "/source.bin", content);
    ASSERT_EQ(connect_to(server), 0) << last_error();
    ASSERT_EQ(sftp_client_download("/source.bin", dir.file("copy.bin").c_str()), 0) << last_error();
    EXPECT_TRUE(fixtures::read_file(dir.file("copy.bin")) == content);
    sftp_client_disconnect();
    const std::vector<int64_t> sizes = requested_sizes(server.log_text());
    ASSERT_FALSE(sizes.empty()) << server.log_text();
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), c.read_size);
  }
}

}  // namespace
