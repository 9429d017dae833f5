// Long use in one process: a thousand sessions opened and closed, a thousand small copies, with
// failing calls mixed in. No descriptor may be left behind; memory leaks are caught by the leak
// checker of the sanitizer run. TARNWICK_SOAK_SCALE (a factor) scales the counts; without it the
// build's own factor holds (a tenth under the sanitizers, which a leak shows within).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using fixtures::ConfigJson;
using fixtures::NotSshListener;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;
using transfer_support::config_for;
using transfer_support::digest;
using transfer_support::file_digest;
using transfer_support::json;
using transfer_support::last_error;
using transfer_support::pattern;
using transfer_support::with_timeout;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 5000;
constexpr int kFullCount = 1000;
// Cycles run before the descriptors are counted, so lazily opened ones (libssh2's start, the
// resolver's files) are already in place.
constexpr int kWarmUp = 5;
// Every so many rounds a failing call runs instead, so the failure paths are soaked as well.
constexpr int kFailureEvery = 10;
constexpr std::size_t kFileSize = 4096;
constexpr int kDistinctFiles = 8;

int soak_count() {
  const char* scale = std::getenv("TARNWICK_SOAK_SCALE");
  double factor = scale != nullptr ? std::atof(scale) : 0;
  if (factor <= 0) factor = TARNWICK_SOAK_DEFAULT_SCALE;
  return std::max(1, static_cast<int>(std::lround(kFullCount * factor)));
}

int open_descriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the one opendir holds
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Soak : public testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_DFL); }
};

TEST_F(Soak, ThousandSessionsLeaveNoDescriptorBehind) {
  SshdServer sshd(fixtures::HostKeyType::Ed25519);
  ScriptServer script;
  NotSshListener not_ssh;
  const std::string key_login = config_for(sshd, kTimeoutMs).dump();
  const std::string password_login = config_for(script, kTimeoutMs).dump();
  // Failures that get past the configuration, so half-built sessions are torn down.
  const std::vector<std::string> failing = {
      with_timeout(ConfigJson::script_password_config(script, "wrong"), kTimeoutMs).dump(),
      with_timeout(ConfigJson::sshd_key_config(sshd, sshd.key_unauthorized()), kTimeoutMs).dump(),
      with_timeout({{"host", "127.0.0.1"}, {"port", not_ssh.port()}, {"user", "u"}}, kTimeoutMs)
          .dump(),
      with_timeout({{"host", "127.0.0.1"}, {"port", fixtures::closed_port()}, {"user", "u"}},
                   kTimeoutMs)
          .dump(),
  };

  const int cycles = soak_count();
  int baseline = -1;
  int failures_seen = 0;
  const auto start = Clock::now();
  for (int i = 0; i < cycles; ++i) {
    if (i == std::min(kWarmUp, cycles - 1)) baseline = open_descriptors();
    if (i % kFailureEvery == kFailureEvery - 1) {
      const std::string& config = failing[(i / kFailureEvery) % failing.size()];
      ASSERT_EQ(sftp_client_connect(config.c_str()), -1) << "cycle " << i;
      ASSERT_EQ(sftp_client_is_connected(), 0);
      ++failures_seen;
      continue;
    }
    // Both logins, so key files and password exchanges are both repeated; the key login to
    // OpenSSH costs most (a new server process each time), so it takes a share of the rounds.
    const bool by_key = i % kFailureEvery == 0;
    ASSERT_EQ(sftp_client_connect((by_key ? key_login : password_login).c_str()), 0)
        << "cycle " << i << ": " << last_error();
    ASSERT_EQ(sftp_client_is_connected(), 1);
    ASSERT_NE(std::string(sftp_client_realpath(".")), "") << "cycle " << i << ": " << last_error();
    ASSERT_EQ(sftp_client_disconnect(), 0);
  }
  const int after = open_descriptors();
  std::cout << cycles << " connect cycles (" << failures_seen << " failing) took "
            << ms_since(start) << " ms; descriptors " << baseline << " -> " << after << "\n";
  EXPECT_EQ(after, baseline);
  EXPECT_EQ(sftp_client_is_connected(), 0);
  EXPECT_LE(json::parse(sftp_client_get_log()).size(), 128u);
}

enum class Kind { SftpDownload, SftpUpload, ScpDownload, ScpUpload };

TEST_F(Soak, ThousandSmallTransfersLeaveNoDescriptorBehind) {
  SshdServer server(fixtures::HostKeyType::Ed25519);
  TempDir remote;
  TempDir local;
  std::vector<std::string> contents;
  for (int f = 0; f < kDistinctFiles; ++f) {
    contents.push_back(pattern(kFileSize, 100 + f));
    fixtures::write_file(remote.file("r" + std::to_string(f) + ".bin"), contents.back());
    fixtures::write_file(local.file("l" + std::to_string(f) + ".bin"), contents.back());
  }
  const json config = config_for(server, kTimeoutMs);
  ASSERT_EQ(sftp_client_connect(config.dump().c_str()), 0) << last_error();

  const int transfers = soak_count();
  const std::string fetched = local.file("fetched.bin");
  int baseline = -1;
  int failures_seen = 0;
  const auto start = Clock::now();
  for (int i = 0; i < transfers; ++i) {
    if (i == std::min(kWarmUp, transfers - 1)) baseline = open_descriptors();
    const Kind kind = static_cast<Kind>(i % 4);
    const int f = (i / 4) % kDistinctFiles;
    const std::string served = remote.file("r" + std::to_string(f) + ".bin");
    const std::string source = local.file("l" + std::to_string(f) + ".bin");
    const std::string stored = remote.file("s" + std::to_string(f) + ".bin");
    // Failing copies: a remote file that is not there, a local file that is not there.
    const bool fail = i % kFailureEvery == kFailureEvery - 1;
    const std::string from_remote = fail ? remote.file("missing.bin") : served;
    const std::string from_local = fail ? local.file("missing.bin") : source;
    int32_t rc = -1;
    switch (kind) {
      case Kind::SftpDownload:
        rc = sftp_client_download(from_remote.c_str(), fetched.c_str());
        break;
      case Kind::SftpUpload:
        rc = sftp_client_upload(from_local.c_str(), stored.c_str());
        break;
      case Kind::ScpDownload:
        rc = scp_client_download(from_remote.c_str(), fetched.c_str());
        break;
      case Kind::ScpUpload:
        rc = scp_client_upload(from_local.c_str(), stored.c_str(), 0644);
        break;
    }
    if (fail) {
      ASSERT_EQ(rc, -1) << "transfer " << i;
      ASSERT_NE(last_error(), "");
      ++failures_seen;
      continue;
    }
    ASSERT_EQ(rc, 0) << "transfer " << i << ": " << last_error();
    const bool download = kind == Kind::SftpDownload || kind == Kind::ScpDownload;
    ASSERT_EQ(file_digest(download ? fetched : stored), digest(contents[f])) << "transfer " << i;
  }
  const int after = open_descriptors();
  std::cout << transfers << " transfers (" << failures_seen << " failing) took " << ms_since(start)
            << " ms; descriptors " << baseline << " -> " << after << "\n";
  EXPECT_EQ(after, baseline);
  EXPECT_EQ(json::parse(sftp_transfer_progress())["error"], "");
  EXPECT_EQ(sftp_client_disconnect(), 0);
}

}  // namespace
