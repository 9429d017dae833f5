// The description is read without waiting for the session lock while connects rewrite it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "fixtures/servers.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::HostKeyType;
using fixtures::SshdServer;
using nlohmann::json;

TEST(SessionDescriptionRace, FieldsAreNeverHalfWritten) {
  SshdServer a(HostKeyType::Ed25519);
  SshdServer b(HostKeyType::Rsa);
  const std::set<std::string> fingerprints = {"", a.host_key_sha1_fingerprint(HostKeyType::Ed25519),
                                              b.host_key_sha1_fingerprint(HostKeyType::Rsa)};
  const std::set<int> ports = {22, a.port(), b.port()};
  const std::string config_a = ConfigJson::sshd_key_config(a, a.key_ed25519()).dump();
  const std::string config_b = ConfigJson::sshd_key_config(b, b.key_ed25519()).dump();

  constexpr int kConnects = 12;
  std::atomic<bool> done{false};
  std::thread connector([&] {
    for (int i = 0; i < kConnects; ++i) {
      EXPECT_EQ(sftp_client_connect((i % 2 == 0 ? config_a : config_b).c_str()), 0);
    }
    done.store(true);
  });

  int reads = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done.load() && std::chrono::steady_clock::now() < deadline) {
    const json d = json::parse(sftp_client_session_info());
    EXPECT_TRUE(fingerprints.count(d["fingerprint"].get<std::string>())) << d.dump();
    EXPECT_TRUE(ports.count(d["port"].get<int>())) << d.dump();
    // Between one session's end and the next one's login either answer is true at that moment.
    EXPECT_TRUE(d["auth"] == "" || d["auth"] == "publickey") << d.dump();
    // Raced against the connects for ThreadSanitizer's sake: while they overlap, open and
    // closed are both right, so only the end state below is asserted.
    sftp_client_is_connected();
    ++reads;
  }
  connector.join();
  EXPECT_GT(reads, kConnects);
  // Once the connects are over, the last one's session is the open one.
  EXPECT_EQ(sftp_client_is_connected(), 1);
  const json last = json::parse(sftp_client_session_info());
  EXPECT_EQ(last["port"], b.port());
  EXPECT_EQ(last["fingerprint"], b.host_key_sha1_fingerprint(HostKeyType::Rsa));
  EXPECT_EQ(last["auth"], "publickey");
}

}  // namespace
