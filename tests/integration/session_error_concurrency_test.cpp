// A failed transfer's message, read from the session's description, stays its own while another
// thread's local listings clear and rewrite the process's one error buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::json;
using library_support::last_error;

constexpr int kRounds = 200;

TEST(SessionErrorRace, TransfersKeepTheirMessageWhileLocalListingsFail) {
  SshdServer server;
  TempDir local;
  json config = ConfigJson::sshd_key_config(server, server.key_ed25519());
  config["session_error"] = true;
  ASSERT_EQ(library_support::connect(config), 0) << last_error();

  const std::string missing_folder = local.file("missing");
  const std::string copy = local.file("copy");
  std::atomic<bool> done{false};
  std::atomic<int> listings{0};
  std::thread lister([&] {
    while (!done.load()) {
      EXPECT_STREQ(sftp_client_list_local(missing_folder.c_str()), "[]");
      listings.fetch_add(1);
    }
  });

  for (int round = 0; round < kRounds; ++round) {
    const std::string remote = "no-such-file-" + std::to_string(round);
    ASSERT_EQ(sftp_client_download(remote.c_str(), copy.c_str()), -1);
    const json d = json::parse(sftp_client_session_info());
    ASSERT_EQ(d["session_error"], "cannot open remote file '" + remote + "'") << "round " << round;
  }
  done.store(true);
  lister.join();
  EXPECT_GT(listings.load(), 0);
  sftp_client_disconnect();
}

}  // namespace
