// Logins beyond a password or a key file: keys handed over as text, the ssh-agent, and
// keyboard-interactive answered with the password. After each login the secret it used is looked
// for in the whole memory of this process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "fixtures/hostile_agent.h"
#include "fixtures/secret_memory.h"
#include "fixtures/servers.h"
#include "fixtures/ssh_agent.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::AgentFault;
using fixtures::AgentStage;
using fixtures::AuthSockSetting;
using fixtures::ConfigJson;
using fixtures::count_of;
using fixtures::HostileAgent;
using fixtures::HostKeyType;
using fixtures::MaskedSecret;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SecretText;
using fixtures::SshAgent;
using fixtures::SshdServer;
using namespace library_support;

// Logs in to the fixtures' sshd and script servers through sftp_client_connect and checks the
// result from several sides: return code, last error, the method named in the session description,
// and the log lines. Tests that search memory build their configuration in a SecretText with
// begin_config, because a JSON object or a std::string would leave copies of the secret behind;
// the others pass a JSON object to connect. The library's calls take no handle, so session, error
// and log are shared by all tests in one process, and many tests clear the log before the attempt
// they judge. An AuthSockSetting has to exist before the connect that should see its agent.
constexpr std::size_t kKeyDataLimit = 16384;
// Four times the key limit, because JSON escaping lengthens every newline of the key and the other
// members need room too.
constexpr std::size_t kConfigCapacity = 64 * 1024;
// Shorter than a full base64 line, which has 64 characters in PEM and 70 in OpenSSH's own format.
constexpr std::size_t kNeedleLength = 40;

// The configuration text up to the opening quote of one more string member: {"host":..., "KEY":"
void begin_config(SecretText& out, const std::string& host, int port, const std::string& user,
                  const char* key) {
  // These members are no secret, so ordinary strings will do. The caller appends the escaped
  // secret straight to out, then the closing quote and brace.
  const json head = {{"host", host}, {"port", port}, {"user", user}};
  std::string text = head.dump();
  text.pop_back();  // the closing brace
  out.append(text.c_str());
  out.append(",\"");
  out.append(key);
  out.append("\":\"");
}

// kNeedleLength bytes from the last full base64 line of a key file's text: the end of the key
// holds the private part (earlier lines of an OpenSSH key repeat the public key, which the
// server's authorized_keys holds too).
MaskedSecret key_needle(const SecretText& key) {
  const std::string_view text(key.c_str(), key.size());
  // The walk starts at the END marker and goes up one line at a time. Without a marker rfind gives
  // npos, the loop is skipped and the function throws.
  std::size_t end = text.rfind("-----END");
  while (end != std::string_view::npos && end > 0) {
    const std::size_t line_end = end - 1;  // the newline before the line at end
    // For "A\nBBBB\n-----END" end is 7 and line_end 6; the search from 5 finds the newline at 1,
    // so the line starts at 2 and is 4 long.
    const std::size_t start = text.rfind('\n', line_end - 1);
    const std::size_t line_start = start == std::string_view::npos ? 0 : start + 1;
    if (line_end - line_start >= kNeedleLength) {
      // The needle outlives the searches that must find nothing, so it cannot be held as plain
      // text.
      return MaskedSecret(text.data() + line_start, kNeedleLength);
    }
    // The last line of the body is often short; its start now serves as the end of the line above.
    end = line_start;
  }
  throw std::runtime_error("no full base64 line in the key text");
}

// The message for credentials the server turned down, for example "authentication failed for user
// 'tester' (password)".
std::string refused(const std::string& user, const char* auth) {
  return "authentication failed for user '" + user + "' (" + auth + ")";
}

// ---------------------------------------------------------------------------------------------
// Keys from memory.

struct KeyDataCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  // A member pointer, since the case table is built before any server exists; the test applies it
  // to its own server to get the key's path.
  std::string (SshdServer::*key)() const;
  bool encrypted;
};

class KeyDataLogin : public testing::TestWithParam<KeyDataCase> {};

TEST_P(KeyDataLogin, LogsInAndLeavesNoCopyOfTheKey) {
  SshdServer server;
  SecretText key(kKeyDataLimit);
  fixtures::read_secret_file((server.*GetParam().key)(), key);
  // Has to be taken before key is cleared below.
  const MaskedSecret needle = key_needle(key);
  {
    // The inner block ends the life of the configuration text, the last copy the test itself
    // holds, before the searches that expect to find nothing.
    SecretText config(kConfigCapacity);
    begin_config(config, server.host(), server.port(), server.user(), "private_key_data");
    config.append_json_escaped(key.c_str(), key.size());
    config.append("\"");
    if (GetParam().encrypted) {
      config.append(",\"passphrase\":\"");
      config.append(SshdServer::key_passphrase().c_str());
      config.append("\"");
    }
    config.append("}");
    key.clear();
    // Proves that the search works: if it could never find anything, the checks after the login
    // would pass for nothing.
    ASSERT_TRUE(needle.found_in_process_memory()) << "the search must see the test's own copy";
    ASSERT_EQ(sftp_client_connect(config.c_str()), 0) << last_error();
  }
  EXPECT_EQ(info()["auth"], "publickey");
  EXPECT_EQ(log_lines()[0], "CONNECTED " + server.user() +
                                "@127.0.0.1:" + std::to_string(server.port()) +
                                " (publickey) home=" + info()["home"].get<std::string>());
  // Searched while the session is still open, so the key must be gone once the login is over and
  // not only after the disconnect.
  EXPECT_FALSE(needle.found_in_process_memory());
  sftp_client_disconnect();
  EXPECT_FALSE(needle.found_in_process_memory());
}

// Covers both container formats for RSA and one encrypted key, the only case that adds a
// passphrase to the configuration.
INSTANTIATE_TEST_SUITE_P(
    KeyTypes, KeyDataLogin,
    testing::Values(KeyDataCase{"ed25519", &SshdServer::key_ed25519, false},
                    KeyDataCase{"ecdsa", &SshdServer::key_ecdsa, false},
                    KeyDataCase{"rsa_pem", &SshdServer::key_rsa_pem, false},
                    KeyDataCase{"rsa_openssh", &SshdServer::key_rsa_openssh, false},
                    KeyDataCase{"ed25519_encrypted", &SshdServer::key_ed25519_encrypted, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Puts the key into ordinary strings, so it suits only tests that do not search memory afterwards.
json key_data_config(const SshdServer& server, const std::string& key_path) {
  return {{"host", server.host()},
          {"port", server.port()},
          {"user", server.user()},
          {"private_key_data", fixtures::read_file(key_path)}};
}

// A plain TEST may share this name: the parameterized cases run as KeyTypes/KeyDataLogin, a
// separate suite with its own fixture.
TEST(KeyDataLogin, WithItsPublicKeyText) {
  SshdServer server;
  json config = key_data_config(server, server.key_ed25519());
  config["public_key_data"] = fixtures::read_file(server.key_ed25519() + ".pub");
  ASSERT_EQ(connect(config), 0) << last_error();
  EXPECT_EQ(info()["auth"], "publickey");
}

TEST(KeyDataLogin, TheTextWinsAndTheFileIsNotRead) {
  SshdServer server;
  json config = key_data_config(server, server.key_ed25519());
  // Nothing can be read at this path, so the login succeeds only if the missing file does not
  // matter.
  config["private_key"] = "/nonexistent/tarnwick/key";
  ASSERT_EQ(connect(config), 0) << last_error();
  // And the other way round: an unauthorized key as text beats an authorized file.
  config = key_data_config(server, server.key_unauthorized());
  // This file alone would log in, so the failure below shows that there is no second try with it.
  config["private_key"] = server.key_ed25519();
  EXPECT_EQ(connect(config), -1);
  EXPECT_EQ(last_error(), refused(server.user(), "publickey"));
}

TEST(KeyDataLogin, FailuresSayWhy) {
  SshdServer server;
  const std::string unreadable =
      "cannot read the private key in 'private_key_data' (garbled, or a wrong passphrase?)";
  // Only the body is damaged: in a file of 400 bytes, positions 133 to 156 become asterisks while
  // the BEGIN and END lines stay whole.
  std::string garbled = fixtures::read_file(server.key_ed25519());
  // Characters outside base64 in the middle of the key body.
  for (std::size_t i = garbled.size() / 3; i < garbled.size() / 3 + 24; ++i) garbled[i] = '*';
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* label;
    json config;
    std::string message;
  } cases[] = {
      {"garbled", key_data_config(server, server.key_ed25519()), unreadable},
      {"not a key", key_data_config(server, server.key_ed25519()), unreadable},
      {"wrong passphrase", key_data_config(server, server.key_ed25519_encrypted()), unreadable},
      {"no passphrase", key_data_config(server, server.key_ed25519_encrypted()), unreadable},
      {"unauthorized", key_data_config(server, server.key_unauthorized()),
       refused(server.user(), "publickey")},
  };
  // The first three cases are completed by index, so the order of the table matters. The fourth
  // stays as built: an encrypted key with no passphrase.
  cases[0].config["private_key_data"] = garbled;
  cases[1].config["private_key_data"] = "hello";
  cases[2].config["passphrase"] = "not the passphrase";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the line of the case before, since the log is compared as a whole array below.
    sftp_client_clear_log();
    EXPECT_EQ(connect(c.config), -1);
    EXPECT_EQ(last_error(), c.message);
    // The method is reported after a failed attempt too, even when the key could not be parsed.
    EXPECT_EQ(info()["auth"], "publickey");
    EXPECT_EQ(log_lines(), json::array({"AUTH FAILED " + server.user() + "@127.0.0.1:" + port}));
  }
}

TEST(KeyDataLogin, TooLongTextIsRefusedBeforeAnyConnect) {
  SshdServer server;
  // Opens a session first, so that the refused configuration has something it could wrongly close.
  ASSERT_EQ(connect(ConfigJson::sshd_key_config(server, server.key_ed25519())), 0) << last_error();
  sftp_client_clear_log();
  // A valid key padded past the limit with blank lines: it would parse, were it let through.
  json config = key_data_config(server, server.key_ed25519());
  std::string text = config["private_key_data"];
  // Brings the text to 16385 bytes, one too many: a key of 400 bytes gets 15985 newlines. The key
  // must not be longer than that already, or the unsigned count would wrap.
  text.append(kKeyDataLimit + 1 - text.size(), '\n');
  config["private_key_data"] = text;
  EXPECT_EQ(connect(config), -1);
  EXPECT_EQ(last_error(), "'private_key_data' is longer than 16384 bytes");
  EXPECT_EQ(sftp_client_is_connected(), 1);  // a configuration failure leaves the session alone
  // No failure line and no disconnect line: the refusal comes before anything that is logged.
  EXPECT_EQ(log_lines(), json::array());
  // At the limit exactly it is taken.
  text.pop_back();
  config["private_key_data"] = text;
  EXPECT_EQ(connect(config), 0) << last_error();
}

// ---------------------------------------------------------------------------------------------
// ssh-agent.

TEST(AgentLogin, EachAcceptedKeyTypeLogsIn) {
  SshdServer server;
  const std::string port = std::to_string(server.port());
  // Each case gets its own agent with just these keys. In the third, the login has to get past an
  // identity the server turns down and go on to the ecdsa key.
  struct Case {
    const char* label;
    std::vector<std::string> keys;
  } cases[] = {
      {"ed25519 and rsa", {server.key_ed25519(), server.key_rsa_openssh()}},
      {"rsa alone", {server.key_rsa_pem()}},
      {"a refused identity first", {server.key_unauthorized(), server.key_ecdsa()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SshAgent agent;
    for (const auto& key : c.keys) agent.add(key);
    AuthSockSetting sock(agent.socket_path());
    sftp_client_clear_log();
    const json config = {
        {"host", server.host()}, {"port", server.port()}, {"user", server.user()}, {"agent", true}};
    ASSERT_EQ(connect(config), 0) << last_error();
    const json d = info();
    EXPECT_EQ(d["auth"], "agent");
    EXPECT_EQ(log_lines(), json::array({"CONNECTED " + server.user() + "@127.0.0.1:" + port +
                                        " (agent) home=" + d["home"].get<std::string>()}));
    // Ends the session so that the next case starts unconnected and its log holds only its own
    // line.
    sftp_client_disconnect();
  }
}

TEST(AgentLogin, WithoutAUsableAgentItFailsSayingWhy) {
  SshdServer server;
  // Both agents run for the whole test; the socket set in the loop decides which one, if any, a
  // case talks to.
  SshAgent refused_only;
  refused_only.add(server.key_unauthorized());
  SshAgent empty;
  const std::string port = std::to_string(server.port());
  const std::string none_accepted =
      "no identity of the ssh-agent was accepted for user '" + server.user() + "'";
  struct Case {
    const char* label;
    // An empty optional stands for the variable not being set at all, as opposed to a path where
    // nothing listens.
    std::optional<std::string> sock;
    std::string message;
  } cases[] = {
      {"no SSH_AUTH_SOCK", std::nullopt, "no ssh-agent at SSH_AUTH_SOCK"},
      {"nothing at SSH_AUTH_SOCK", "/nonexistent/tarnwick/agent.sock",
       "no ssh-agent at SSH_AUTH_SOCK"},
      {"only a refused identity", refused_only.socket_path(), none_accepted},
      {"no identity at all", empty.socket_path(), none_accepted},
  };
  // Names neither a key nor a password, so there is nothing to fall back to and the agent's own
  // failure is what gets reported.
  const json config = {
      {"host", server.host()}, {"port", server.port()}, {"user", server.user()}, {"agent", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AuthSockSetting sock(c.sock);
    sftp_client_clear_log();
    EXPECT_EQ(connect(config), -1);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(info()["auth"], "agent");
    EXPECT_EQ(log_lines(), json::array({"AUTH FAILED " + server.user() + "@127.0.0.1:" + port}));
  }
}

TEST(AgentLogin, ARefusingAgentFallsBackToTheKeyOrPassword) {
  SshdServer sshd;
  SshAgent agent;
  // The agent answers properly but holds only a key the server refuses, so the login must come
  // from the second method.
  agent.add(sshd.key_unauthorized());
  AuthSockSetting sock(agent.socket_path());

  json config = ConfigJson::sshd_key_config(sshd, sshd.key_ed25519());
  config["agent"] = true;
  ASSERT_EQ(connect(config), 0) << last_error();
  // The method reported is the one that succeeded, not the one tried first.
  EXPECT_EQ(info()["auth"], "publickey");

  ScriptServer script;  // password only: the agent's offer is refused, the password taken
  config = ConfigJson::script_password_config(script);
  config["agent"] = true;
  ASSERT_EQ(connect(config), 0) << last_error();
  EXPECT_EQ(info()["auth"], "password");
  config["password"] = "not it";
  EXPECT_EQ(connect(config), -1);
  // When the fallback fails as well, the error speaks of the password and no longer of the agent.
  EXPECT_EQ(last_error(), refused("tester", "password"));
}

TEST(AgentLogin, NotUsedUnlessAskedFor) {
  SshdServer server;
  SshAgent agent;
  // The agent holds a key the server would accept, so the failures below show that its mere
  // presence is not enough.
  agent.add(server.key_ed25519());
  AuthSockSetting sock(agent.socket_path());
  json config = {{"host", server.host()}, {"port", server.port()}, {"user", server.user()}};
  EXPECT_EQ(connect(config), -1);
  // With no key and no agent configured, the attempt counts as a password login. An explicit
  // false, below, behaves like a missing member.
  EXPECT_EQ(last_error(), refused(server.user(), "password"));
  config["agent"] = false;
  EXPECT_EQ(connect(config), -1);
  EXPECT_EQ(info()["auth"], "password");
}

// An agent that closes, stalls or talks nonsense, at the identities request or at the signing
// request after a real identity the server accepts.

constexpr int kAgentTimeoutMs = 2000;
// Room for the handshake, a loaded machine and the sanitizer builds.
constexpr auto kAgentSlack = std::chrono::milliseconds(2500);
// 2000 ms of time-out plus 2500 ms of slack: a connect must be back within 4500 ms.
constexpr auto kAgentBound = std::chrono::milliseconds(kAgentTimeoutMs) + kAgentSlack;
// Past this a connect is taken to hang for good, and the process ends itself, naming the case,
// well before ctest's own time-out.
constexpr auto kHangLimit = std::chrono::seconds(20);

// Runs the connect on a thread of its own, so a hang can be noticed from outside. The result or an
// exception comes back through the future.
int connect_unless_it_hangs(const json& config, const std::string& label) {
  std::packaged_task<int()> task(
      [text = config.dump()] { return sftp_client_connect(text.c_str()); });
  std::future<int> result = task.get_future();
  // Detached because a join would wait for the very call that may never return. The future of a
  // packaged_task, unlike one from std::async, does not block when destroyed.
  std::thread(std::move(task)).detach();
  if (result.wait_for(kHangLimit) != std::future_status::ready) {
    std::fprintf(stderr, "%s: the connect did not return within %lld s\n", label.c_str(),
                 static_cast<long long>(kHangLimit.count()));
    std::fflush(stderr);
    // Ends the process without running destructors or exit handlers, as the stuck thread may still
    // be using what they would tear down. Later tests in the same process do not run.
    std::_Exit(1);
  }
  return result.get();
}

class HostileAgentLogin : public testing::TestWithParam<std::tuple<AgentFault, AgentStage>> {};

TEST_P(HostileAgentLogin, FailsWithinTheTimeOut) {
  const auto [fault, stage] = GetParam();
  SshdServer server;
  SshAgent real;
  // A real agent with an accepted key stands behind the hostile one, so that the signature stage
  // can be reached at all.
  real.add(server.key_ed25519());
  HostileAgent agent(fault, stage, real.socket_path());
  AuthSockSetting sock(agent.socket_path());
  const json config = {{"host", server.host()},
                       {"port", server.port()},
                       {"user", server.user()},
                       {"agent", true},
                       {"timeout_ms", kAgentTimeoutMs}};
  // Only a plain refusal to sign leaves the agent fit to be asked about the next identity.
  const bool refusal = fault == AgentFault::Declines && stage == AgentStage::Signature;
  sftp_client_clear_log();

  // A steady clock, so a change of the system time cannot distort the measurement.
  const auto start = std::chrono::steady_clock::now();
  const int rc = connect_unless_it_hangs(config, fixtures::agent_fault_name(fault));
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(rc, -1);
  EXPECT_LT(took, kAgentBound);
  // Without this the test could pass on a login that failed for some other reason before it
  // reached the fault.
  EXPECT_GE(agent.faults_played(), 1) << "the agent was never asked";
  // A refusal to sign counts as one identity not accepted; every other combination, Declines at
  // the identities request included, gets the message about a broken agent.
  EXPECT_EQ(last_error(),
            refusal ? "no identity of the ssh-agent was accepted for user '" + server.user() + "'"
                    : "the ssh-agent at SSH_AUTH_SOCK did not answer properly (closed, silent or "
                      "garbled)");
  EXPECT_EQ(info()["auth"], "agent");
  EXPECT_EQ(log_lines(), json::array({"AUTH FAILED " + server.user() +
                                      "@127.0.0.1:" + std::to_string(server.port())}));
  // The session is left usable for the next connect.
  ASSERT_EQ(connect(ConfigJson::sshd_key_config(server, server.key_ed25519())), 0) << last_error();
}

// Eight faults at two stages make sixteen cases.
INSTANTIATE_TEST_SUITE_P(
    HostileAgents, HostileAgentLogin,
    testing::Combine(testing::Values(AgentFault::CloseAtOnce, AgentFault::CloseMidReply,
                                     AgentFault::Silent, AgentFault::Truncated,
                                     AgentFault::Length100MB, AgentFault::Length4GB,
                                     AgentFault::Garbage, AgentFault::Declines),
                     testing::Values(AgentStage::Identities, AgentStage::Signature)),
    [](const auto& info) {
      // Joins the fault's name and the stage, which keeps the two cases of each fault apart.
      return std::string(fixtures::agent_fault_name(std::get<0>(info.param))) +
             (std::get<1>(info.param) == AgentStage::Identities ? "AtIdentities" : "AtSignature");
    });

// A broken agent is passed over as an absent one is: the key configured with it logs in.
TEST(HostileAgentLogin, FallsBackToTheKey) {
  SshdServer server;
  SshAgent real;
  real.add(server.key_ed25519());
  // A silent agent is the costly case: the wait for it and the login with the key must fit into
  // the same bound together.
  for (AgentStage stage : {AgentStage::Identities, AgentStage::Signature}) {
    SCOPED_TRACE(stage == AgentStage::Identities ? "identities" : "signature");
    HostileAgent agent(AgentFault::Silent, stage, real.socket_path());
    AuthSockSetting sock(agent.socket_path());
    json config = ConfigJson::sshd_key_config(server, server.key_ed25519());
    config["agent"] = true;
    config["timeout_ms"] = kAgentTimeoutMs;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(connect_unless_it_hangs(config, "fallback"), 0) << last_error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAgentBound);
    EXPECT_EQ(info()["auth"], "publickey");
    // Exactly one: after falling silent the agent is not asked again during this connect.
    EXPECT_EQ(agent.faults_played(), 1);
  }
}

// ---------------------------------------------------------------------------------------------
// What the server sees of a key login.

// sshd logs "Postponed publickey" when it answers a key offered unsigned (the question that
// costs a round trip) and "Accepted publickey" once the login is through; both come in order
// from the same session process, so once the second is in the log the first would be too.
TEST(PublicKeyLogin, SignsAHeldKeyAtOnceButAsksAboutAnAgentsKey) {
  // One server serves all cases, so its log keeps growing and each case counts only what was added
  // since its own snapshot.
  SshdServer server;
  SshAgent agent;
  agent.add(server.key_ed25519());
  // The agent can be reached in every case, but only the configuration with "agent" set uses it;
  // the others must still report "publickey".
  AuthSockSetting sock(agent.socket_path());
  struct Case {
    const char* label;
    json config;
    bool asks_first;
  } cases[] = {
      {"ed25519 file", ConfigJson::sshd_key_config(server, server.key_ed25519()), false},
      {"rsa file", ConfigJson::sshd_key_config(server, server.key_rsa_pem()), false},
      {"encrypted file",
       ConfigJson::sshd_key_config(server, server.key_ed25519_encrypted(),
                                   SshdServer::key_passphrase()),
       false},
      {"ecdsa text", key_data_config(server, server.key_ecdsa()), false},
      {"agent",
       {{"host", server.host()}, {"port", server.port()}, {"user", server.user()}, {"agent", true}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string before = server.log_text();
    ASSERT_EQ(connect(c.config), 0) << last_error();
    EXPECT_EQ(info()["auth"], c.asks_first ? "agent" : "publickey");
    sftp_client_disconnect();
    const std::size_t accepted = count_of(before, "Accepted publickey");
    std::string after = server.log_text();
    // The server's log may lag behind the client, so this polls up to 200 times at 10 ms, about
    // two seconds, until the new line shows.
    for (int i = 0; i < 200 && count_of(after, "Accepted publickey") == accepted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      after = server.log_text();
    }
    ASSERT_EQ(count_of(after, "Accepted publickey"), accepted + 1) << after;
    // The difference is one unsigned offer for the agent's key and none for a key held as a file
    // or text. It cannot go below zero, as the log only grows.
    EXPECT_EQ(count_of(after, "Postponed publickey") - count_of(before, "Postponed publickey"),
              c.asks_first ? 1u : 0u)
        << after;
  }

  // Signed at once, a key the server does not know is refused as before.
  EXPECT_EQ(connect(ConfigJson::sshd_key_config(server, server.key_unauthorized())), -1);
  EXPECT_EQ(last_error(), refused(server.user(), "publickey"));
}

// ---------------------------------------------------------------------------------------------
// Keyboard-interactive and passwords.

TEST(KeyboardInteractive, OneHiddenQuestionIsAnsweredWithThePassword) {
  ScriptServer server(ScriptMode::KbdIntPassword);
  const std::string port = std::to_string(server.port());
  // The wrong password goes first; the same server must then still accept the right one.
  EXPECT_EQ(connect(ConfigJson::script_password_config(server, "not it")), -1);
  EXPECT_EQ(last_error(), refused("tester", "keyboard-interactive"));
  EXPECT_EQ(info()["auth"], "keyboard-interactive");
  // No clear comes before this, so it counts on the log being empty when the test starts.
  EXPECT_EQ(log_lines(), json::array({"AUTH FAILED tester@127.0.0.1:" + port}));

  sftp_client_clear_log();
  ASSERT_EQ(connect(ConfigJson::script_password_config(server)), 0) << last_error();
  EXPECT_EQ(info()["auth"], "keyboard-interactive");
  EXPECT_EQ(log_lines(),
            json::array({"CONNECTED tester@127.0.0.1:" + port + " (keyboard-interactive) home=/"}));
  EXPECT_STREQ(sftp_client_list_dir("/"), sftp_client_list_dir("/"));  // the session works
}

TEST(KeyboardInteractive, AConversationForAPersonIsRefused) {
  const std::string message =
      "the server asked questions only a person can answer (keyboard-interactive)";
  // One mode asks two questions in a round, the other asks one with visible input. Neither fits
  // the single hidden question that the password may answer, although it is configured.
  for (ScriptMode mode : {ScriptMode::KbdIntTwoPrompts, ScriptMode::KbdIntEcho}) {
    ScriptServer server(mode);
    SCOPED_TRACE(static_cast<int>(mode));
    sftp_client_clear_log();
    EXPECT_EQ(connect(ConfigJson::script_password_config(server)), -1);
    EXPECT_EQ(last_error(), message);
    EXPECT_EQ(info()["auth"], "keyboard-interactive");
    EXPECT_EQ(log_lines(),
              json::array({"AUTH FAILED tester@127.0.0.1:" + std::to_string(server.port())}));
  }
}

// Conversations of several rounds: the password goes only to a single hidden question, and once a
// round has been refused nothing more is answered and no success counts.
struct ConversationCase {
  const char* label;
  ScriptMode mode;
  bool logs_in;
  const char* message;  // when it does not
  // How often the server's log must show the password as an answer, checked whether or not the
  // login succeeds.
  std::size_t passwords_sent;
};
// GoogleTest finds this by argument-dependent lookup; without it a case would be printed as raw
// bytes.
void PrintTo(const ConversationCase& c, std::ostream* os) { *os << c.label; }

class KeyboardInteractiveConversation : public testing::TestWithParam<ConversationCase> {};

TEST_P(KeyboardInteractiveConversation, AnswersOnlyTheOneHiddenQuestion) {
  const ConversationCase& c = GetParam();
  ScriptServer server(c.mode);
  const std::string port = std::to_string(server.port());
  sftp_client_clear_log();
  const int rc = connect(ConfigJson::script_password_config(server));
  if (c.logs_in) {
    ASSERT_EQ(rc, 0) << last_error();
    EXPECT_EQ(log_lines(), json::array({"CONNECTED tester@127.0.0.1:" + port +
                                        " (keyboard-interactive) home=/"}));
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(last_error(), c.message);
    // Matters where the server would have let the client in: no session may be left open after a
    // refused conversation.
    EXPECT_EQ(sftp_client_is_connected(), 0);
    EXPECT_EQ(log_lines(), json::array({"AUTH FAILED tester@127.0.0.1:" + port}));
  }
  EXPECT_EQ(info()["auth"], "keyboard-interactive");
  const std::string log = server.log_text();
  EXPECT_EQ(count_of(log, "kbdint answer: password"), c.passwords_sent) << log;
  // Together with the count above this covers the answers themselves: the right number of
  // passwords, and none logged as anything else.
  EXPECT_EQ(count_of(log, "kbdint answer: other"), 0u) << log;
}

constexpr const char kForAPerson[] =
    "the server asked questions only a person can answer (keyboard-interactive)";
// The text refused("tester", "keyboard-interactive") would build, kept as a constant because the
// cases store plain pointers and a temporary string would not outlive the table.
constexpr const char kRefusedKeyboardInteractive[] =
    "authentication failed for user 'tester' (keyboard-interactive)";

// Only the first case logs in. In the last, the password goes out once and is refused, so the
// second question gets no answer, and the error is the ordinary refusal because the first question
// was one that could be answered.
INSTANTIATE_TEST_SUITE_P(
    Conversations, KeyboardInteractiveConversation,
    testing::Values(
        ConversationCase{"NoticeThenPassword", ScriptMode::KbdIntNoticeThenPassword, true, "", 1},
        ConversationCase{"EchoThenPassword", ScriptMode::KbdIntEchoThenPassword, false, kForAPerson,
                         0},
        ConversationCase{"TwoThenPassword", ScriptMode::KbdIntTwoThenPassword, false, kForAPerson,
                         0},
        ConversationCase{"EchoAnsweredEmptyIsLetIn", ScriptMode::KbdIntEchoAny, false, kForAPerson,
                         0},
        ConversationCase{"PasswordAskedTwiceIsLetIn", ScriptMode::KbdIntPasswordTwiceAny, false,
                         kRefusedKeyboardInteractive, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// Password logins, plain and through keyboard-interactive, with a password that appears nowhere
// but in the configuration text.
TEST(KeyboardInteractive, NoCopyOfThePasswordIsLeft) {
  // The same configuration reaches the server by two routes, and the password must be gone after
  // each.
  for (ScriptMode mode : {ScriptMode::Normal, ScriptMode::KbdIntPassword}) {
    SCOPED_TRACE(static_cast<int>(mode));
    long long number = 0;
    // A fresh password in each round, so traces of an earlier one cannot be mistaken for it. Only
    // the number is passed to the server, which spares a plain copy of the password here.
    const MaskedSecret password = MaskedSecret::random_password(&number);
    ScriptServer server(mode, std::nullopt, "", number);
    {
      // As with the key, the block destroys the configuration before the searches that must find
      // nothing.
      SecretText config(kConfigCapacity);
      begin_config(config, server.host(), server.port(), server.user(), "password");
      password.append_json_escaped_to(config);
      config.append("\"}");
      // Shows that the search can see the copy in config before its absence is taken as proof.
      ASSERT_TRUE(password.found_in_process_memory());
      ASSERT_EQ(sftp_client_connect(config.c_str()), 0) << last_error();
    }
    EXPECT_EQ(info()["auth"], mode == ScriptMode::Normal ? "password" : "keyboard-interactive");
    // Checked with the session open and again after the disconnect, since closing must not leave a
    // copy behind either.
    EXPECT_FALSE(password.found_in_process_memory());
    sftp_client_disconnect();
    EXPECT_FALSE(password.found_in_process_memory());
  }
}

}  // namespace
