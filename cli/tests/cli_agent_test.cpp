// The command line logs in with the ssh-agent when SSH_AUTH_SOCK is set and no key file is
// given, as ssh does, and falls back to the password.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/hostile_agent.h"
#include "fixtures/servers.h"
#include "fixtures/ssh_agent.h"

namespace {

using cli_test::concat;
using cli_test::kErrorPrefix;
using cli_test::lines_of;
using cli_test::run_cli;
using fixtures::AgentFault;
using fixtures::AgentStage;
using fixtures::HostileAgent;
using fixtures::ScriptServer;
using fixtures::SshAgent;
using fixtures::SshdServer;
using fixtures::TempDir;
using nlohmann::json;

template <typename Server>
std::vector<std::string> address(const Server& server) {
  return concat(
      {"--host", server.host(), "--port", std::to_string(server.port()), "--user", server.user()},
      cli_test::trust(server));
}

// Reads the login method from the last line of stdout, which must be the JSON of "info --json".
// Without output it returns an empty string, so the caller's comparison fails instead of
// lines.back() being called on an empty list.
std::string auth_of(const cli_test::CliResult& r) {
  const std::vector<std::string> lines = lines_of(r.out);
  return lines.empty() ? "" : json::parse(lines.back())["auth"].get<std::string>();
}

TEST(CliAgent, LogsInWithoutKeyFileOrPassword) {
  SshdServer server;
  SshAgent agent;
  agent.add(server.key_ed25519());
  const auto r = run_cli(
      {concat(address(server), {"info", "--json"}), {{"SSH_AUTH_SOCK", agent.socket_path()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(auth_of(r), "agent");
}

// The agent's login meets the host-key check that a key file's does: an unknown host is refused
// with how to accept it, and accepting stores the key before the agent logs in.
TEST(CliAgent, MeetsTheSameHostKeyCheck) {
  SshdServer server{fixtures::HostKeyType::Ed25519};
  SshAgent agent;
  agent.add(server.key_ed25519());
  TempDir home;
  const std::map<std::string, std::string> env = {{"SSH_AUTH_SOCK", agent.socket_path()},
                                                  {"HOME", home.path()}};
  const std::vector<std::string> untrusted = {
      "--host", server.host(), "--port", std::to_string(server.port()), "--user", server.user()};
  const std::string file = home.file(".ssh/known_hosts");

  const auto refused = run_cli({concat(untrusted, {"info", "--json"}), env});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with(kErrorPrefix + std::string("host 127.0.0.1:") +
                                      std::to_string(server.port()) + " is not in " + file + "\n"))
      << refused.err;
  EXPECT_NE(refused.err.find("--accept-new-host-key"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");

  const auto accepted =
      run_cli({concat(untrusted, {"--accept-new-host-key", "info", "--json"}), env});
  ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_EQ(accepted.err, "Warning: Permanently added '" + fixtures::known_hosts_name(server) +
                              "' (ED25519) to the list of known hosts.\n");
  EXPECT_EQ(auth_of(accepted), "agent");
  EXPECT_EQ(fixtures::read_file(file),
            fixtures::known_hosts_line(server, fixtures::HostKeyType::Ed25519));
}

TEST(CliAgent, AKeyFileIsUsedInstead) {
  SshdServer server;
  SshAgent agent;
  agent.add(server.key_ed25519());
  // Both ways in are open with the same key, so the reported method alone tells which was taken.
  const auto r = run_cli({concat(cli_test::key_login(server), {"info", "--json"}),
                          {{"SSH_AUTH_SOCK", agent.socket_path()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(auth_of(r), "publickey");
}

TEST(CliAgent, FallsBackToThePassword) {
  ScriptServer server;  // password only: every agent identity is refused
  SshdServer keys;
  SshAgent refused;
  refused.add(keys.key_ed25519());
  for (const std::string& sock : {refused.socket_path(), std::string("/nonexistent/agent.sock")}) {
    SCOPED_TRACE(sock);
    const auto r = run_cli({concat(address(server), {"info", "--json"}),
                            {{"SSH_AUTH_SOCK", sock}, {"TARNWICK_PASSWORD", server.password()}}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(auth_of(r), "password");
  }
  // A wrong password is reported as the password's failure, not the agent's.
  const auto r =
      run_cli({concat(address(server), {"info"}),
               {{"SSH_AUTH_SOCK", refused.socket_path()}, {"TARNWICK_PASSWORD", "wrong"}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            kErrorPrefix + std::string("authentication failed for user 'tester' (password)\n"));
}

// An agent that closes, stalls or talks nonsense costs at most the time-out, and the password
// is asked for after it as after an agent that is not there.
constexpr int kTimeoutMs = 2000;
constexpr auto kBound = std::chrono::milliseconds(kTimeoutMs) + std::chrono::milliseconds(3000);
// Well below ctest's own time-out, so a hang is reported as one.
constexpr auto kHangLimit = std::chrono::seconds(20);

class CliHostileAgent : public testing::TestWithParam<AgentFault> {};

TEST_P(CliHostileAgent, CostsAtMostTheTimeOutBeforeThePassword) {
  ScriptServer server;
  HostileAgent agent(GetParam(), AgentStage::Identities);
  const auto start = std::chrono::steady_clock::now();
  cli_test::CliProcess cli(
      {concat(address(server), {"--timeout-ms", std::to_string(kTimeoutMs), "info", "--json"}),
       {{"SSH_AUTH_SOCK", agent.socket_path()}, {"TARNWICK_PASSWORD", server.password()}}});
  const auto r = cli.wait(kHangLimit);
  ASSERT_NE(r.exit_code, -1) << "the command line hung (or died by a signal): " << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(auth_of(r), "password");
  EXPECT_EQ(agent.faults_played(), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, CliHostileAgent,
                         testing::Values(AgentFault::CloseAtOnce, AgentFault::CloseMidReply,
                                         AgentFault::Silent, AgentFault::Length4GB,
                                         AgentFault::Garbage),
                         [](const auto& info) {
                           return std::string(fixtures::agent_fault_name(info.param));
                         });

}  // namespace
