// A private-key path that names no key file fails the connect at once, as a refused login:
// libssh2 would otherwise wait on a FIFO, or read /dev/zero, without a time-out while the connect
// holds the session lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "integration/transfer_support.h"

namespace {

using fixtures::ConfigJson;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::info;
using namespace transfer_support;

constexpr std::size_t kLargestKeyFile = 1024 * 1024;

struct KeyPath {
  const char* label;
  std::string path;
};

// Runs the connect on its own thread, so a connect that hangs fails the test instead of stopping
// the suite; the stuck thread is left to end with the process.
int bounded_connect(const std::string& config) {
  auto result = std::make_shared<std::atomic<int>>(-2);
  std::thread([config, result] { result->store(sftp_client_connect(config.c_str())); }).detach();
  wait_until([&] { return result->load() != -2; }, std::chrono::seconds(20));
  return result->load();
}

TEST(PrivateKeyFile, APathThatIsNoKeyFileFailsAtOnce) {
  SshdServer server;
  TempDir dir;
  const std::string fifo = dir.file("key.fifo");
  make_fifo(fifo);
  const std::string link_to_fifo = dir.file("key.link");
  ASSERT_EQ(::symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
  const std::string oversized = dir.file("key.big");
  fixtures::write_file(oversized, std::string(kLargestKeyFile + 1, 'k'));
  const KeyPath cases[] = {
      {"a FIFO", fifo},
      {"a link to a FIFO", link_to_fifo},
      {"a character device", "/dev/zero"},
      {"a folder", dir.path()},
      {"a file over 1 MiB", oversized},
      {"a missing file", dir.file("no-such-key")},
  };

  const std::string refused = "authentication failed for user '" + server.user() + "' (publickey)";
  const json auth_failed =
      json::array({"AUTH FAILED " + server.user() + "@127.0.0.1:" + std::to_string(server.port())});
  for (const KeyPath& c : cases) {
    SCOPED_TRACE(c.label);
    sftp_client_clear_log();
    const json config = with_timeout(ConfigJson::sshd_key_config(server, c.path), kTimeoutMs);
    EXPECT_EQ(bounded_connect(config.dump()), -1);
    // The server never saw a key, but to the host it is the same refusal as a refused key.
    EXPECT_EQ(last_error(), refused);
    EXPECT_EQ(log_lines(), auth_failed);
    EXPECT_EQ(info()["auth"], "publickey");
    EXPECT_EQ(sftp_client_is_connected(), 0);
  }
  ASSERT_EQ(connect_to(server), 0) << last_error();
  EXPECT_STREQ(sftp_client_realpath("/"), "/");
}

// The limit is on size only: a file of exactly 1 MiB reaches libssh2, which refuses it as a key.
TEST(PrivateKeyFile, AFileOfTheLargestSizeReachesTheLogin) {
  SshdServer server;
  TempDir dir;
  const std::string largest = dir.file("key.largest");
  fixtures::write_file(largest, std::string(kLargestKeyFile, 'k'));
  EXPECT_EQ(sftp_client_connect(ConfigJson::sshd_key_config(server, largest).dump().c_str()), -1);
  EXPECT_EQ(last_error(), "authentication failed for user '" + server.user() + "' (publickey)");
}

}  // namespace
