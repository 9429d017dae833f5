// The target reached through a jump host: two OpenSSH servers, the jump host's log showing the
// channel it opened to the target. Both host-key checks, both logins, transfers both ways over
// SFTP and SCP, a cancel, and a jump host that stalls.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/host_keys.h"
#include "fixtures/process_util.h"
#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::ConfigJson;
using fixtures::HostKeyType;
using fixtures::SshdOptions;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::info;

// The jump host logs each direct-tcpip request at this level ("server_request_direct_tcpip").
SshdOptions jump_options() { return SshdOptions{HostKeyType::Ed25519, {"LogLevel DEBUG1"}}; }
SshdOptions target_options() { return SshdOptions{HostKeyType::Ed25519, {"SetEnv SHLVL=1"}}; }

// A configuration for the target through the jump host, both logging in with the client's key.
json jump_config(const SshdServer& jump, const SshdServer& target) {
  json config = with_timeout(ConfigJson::sshd_key_config(target, target.key_ed25519()), kTimeoutMs);
  config["jump_host"] = jump.host();
  config["jump_port"] = jump.port();
  config["jump_private_key"] = jump.key_ed25519();
  return config;
}

// The remote ports of this process's TCP connections (from /proc/net/tcp, matched by the socket
// inodes of /proc/self/fd): a connect through the jump host holds one to the jump host and none
// to the target.
std::multiset<int> remote_ports_of_this_process() {
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string link = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
  }
  std::multiset<int> ports;
  std::istringstream table(fixtures::read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (inodes.count(inode) != 0)
      ports.insert(std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16));
  }
  return ports;
}

std::string target_request(const SshdServer& target) {
  return "target 127.0.0.1 port " + std::to_string(target.port());
}

// A known_hosts line giving the server another ed25519 key (the client's own).
std::string changed_line(const SshdServer& server) {
  std::string pub = fixtures::read_file(server.key_ed25519() + ".pub");
  return fixtures::known_hosts_name(server) + " " + pub.substr(0, pub.rfind(' ')) + "\n";
}

struct Servers {
  const SshdServer& jump;
  const SshdServer& target;
  std::string known_hosts;  // a path in a fresh folder
  json& config;
};

// How far a connect through the jump host gets: to the jump host's host key, to its refusal of
// a credential, into it, to the target's host key, into the target.
enum class Reached { Nowhere, JumpHost, JumpCredential, JumpLogin, Target, TargetLogin };

struct JumpCase {
  const char* label;
  std::function<void(Servers&)> setup;
  std::function<std::string(const Servers&)> refusal;  // "" when the connect succeeds
  Reached reached;
};

std::string jump_port_text(const Servers& s) { return std::to_string(s.jump.port()); }
std::string target_port_text(const Servers& s) { return std::to_string(s.target.port()); }

const JumpCase kCases[] = {
    {"through_the_jump_host", [](Servers&) {}, [](const Servers&) { return std::string(); },
     Reached::TargetLogin},
    {"both_known_hosts_files_hold",
     [](Servers& s) {
       fixtures::write_file(s.known_hosts,
                            fixtures::known_hosts_line(s.jump, HostKeyType::Ed25519) +
                                fixtures::known_hosts_line(s.target, HostKeyType::Ed25519));
       s.config["jump_known_hosts"] = s.known_hosts;
       s.config["known_hosts"] = s.known_hosts;
     },
     [](const Servers&) { return std::string(); }, Reached::TargetLogin},
    {"jump_host_key_changed",
     [](Servers& s) {
       fixtures::write_file(s.known_hosts, changed_line(s.jump));
       s.config["jump_known_hosts"] = s.known_hosts;
     },
     [](const Servers& s) {
       return "host key of jump host '127.0.0.1' port " + jump_port_text(s) +
              " has changed: it does not match " + s.known_hosts;
     },
     Reached::JumpHost},
    {"jump_host_unknown",
     [](Servers& s) {
       fixtures::write_file(s.known_hosts, "# nothing yet\n");
       s.config["jump_known_hosts"] = s.known_hosts;
     },
     [](const Servers& s) {
       return "jump host '127.0.0.1' port " + jump_port_text(s) + " is not in " + s.known_hosts;
     },
     Reached::JumpHost},
    {"jump_fingerprint_differs",
     [](Servers& s) {
       s.config["jump_fingerprint"] = s.jump.host_key_sha1_fingerprint(HostKeyType::Rsa);
     },
     [](const Servers& s) {
       return "host key of jump host '127.0.0.1' port " + jump_port_text(s) +
              " does not match the expected fingerprint";
     },
     Reached::JumpHost},
    {"target_host_key_changed",
     [](Servers& s) {
       fixtures::write_file(s.known_hosts, changed_line(s.target));
       s.config["known_hosts"] = s.known_hosts;
     },
     [](const Servers& s) {
       return "host key of 127.0.0.1:" + target_port_text(s) + " has changed: it does not match " +
              s.known_hosts;
     },
     Reached::Target},
    {"jump_login_refused",
     [](Servers& s) { s.config["jump_private_key"] = s.jump.key_unauthorized(); },
     [](const Servers& s) {
       return "login to jump host '127.0.0.1' failed: authentication failed for user '" +
              s.jump.user() + "' (publickey)";
     },
     Reached::JumpCredential},
    {"target_login_refused",
     [](Servers& s) { s.config["private_key"] = s.target.key_unauthorized(); },
     [](const Servers& s) {
       return "authentication failed for user '" + s.target.user() + "' (publickey)";
     },
     Reached::TargetLogin},
    {"jump_host_unreachable", [](Servers& s) { s.config["jump_port"] = fixtures::closed_port(); },
     [](const Servers&) {
       return "cannot reach jump host '127.0.0.1': cannot connect to 127.0.0.1:" +
              std::to_string(fixtures::closed_port());
     },
     Reached::Nowhere},
    {"target_unreachable_from_the_jump_host",
     [](Servers& s) { s.config["port"] = fixtures::closed_port(); },
     [](const Servers&) {
       return "jump host '127.0.0.1' cannot open a channel to 127.0.0.1:" +
              std::to_string(fixtures::closed_port());
     },
     Reached::JumpLogin},
};

class JumpHostTable : public testing::TestWithParam<JumpCase> {
 protected:
  static void SetUpTestSuite() {
    jump_ = new SshdServer(jump_options());
    target_ = new SshdServer(target_options());
  }
  static void TearDownTestSuite() {
    delete target_;
    delete jump_;
  }
  static SshdServer* jump_;
  static SshdServer* target_;
};
SshdServer* JumpHostTable::jump_ = nullptr;
SshdServer* JumpHostTable::target_ = nullptr;

TEST_P(JumpHostTable, NamesTheHostThatFailed) {
  const JumpCase& t = GetParam();
  const SshdServer& jump = *jump_;
  const SshdServer& target = *target_;
  TempDir dir;
  json config = jump_config(jump, target);
  Servers s{jump, target, dir.file("known_hosts"), config};
  t.setup(s);
  const std::string refusal = t.refusal(s);
  const std::size_t jump_logins = fixtures::count_of(jump.log_text(), "Accepted publickey");
  const std::size_t requests = fixtures::count_of(jump.log_text(), target_request(target));
  const std::size_t target_logins = fixtures::count_of(target.log_text(), "Accepted publickey");
  const std::size_t target_attempts = fixtures::count_of(target.log_text(), "Connection from");
  sftp_client_clear_log();

  const int result = library_support::connect(config);
  const json d = info();
  const std::string jump_log = jump.log_text();
  const std::string target_log = target.log_text();
  const bool jump_logged_in = fixtures::count_of(jump_log, "Accepted publickey") > jump_logins;
  const bool target_seen = fixtures::count_of(target_log, "Connection from") > target_attempts;
  EXPECT_EQ(jump_logged_in, t.reached >= Reached::JumpLogin) << jump_log;
  EXPECT_EQ(target_seen, t.reached >= Reached::Target) << target_log;
  // The host keys are checked before any credential: a refused host never sees one.
  if (t.reached == Reached::JumpHost) EXPECT_EQ(d["jump_auth"], "");
  if (t.reached == Reached::JumpCredential) {
    EXPECT_EQ(d["jump_auth"], "publickey");
    EXPECT_NE(jump_log.find("Failed publickey"), std::string::npos) << jump_log;
  }
  if (t.reached <= Reached::Target) {
    EXPECT_EQ(fixtures::count_of(target_log, "Accepted publickey"), target_logins);
  }
  EXPECT_EQ(d["jump_host"], "127.0.0.1");
  EXPECT_EQ(d["jump_port"], config["jump_port"]);
  EXPECT_EQ(d["jump_user"], jump.user());
  if (t.reached >= Reached::JumpHost) {
    EXPECT_EQ(d["jump_fingerprint"], jump.host_key_sha1_fingerprint(HostKeyType::Ed25519));
  }

  if (refusal.empty()) {
    ASSERT_EQ(result, 0) << last_error();
    // The target's session went through the jump host's channel: this process holds a
    // connection to the jump host and none to the target.
    const std::multiset<int> ports = remote_ports_of_this_process();
    EXPECT_EQ(ports.count(jump.port()), 1u);
    EXPECT_EQ(ports.count(target.port()), 0u);
    EXPECT_GT(fixtures::count_of(jump_log, target_request(target)), requests) << jump_log;
    EXPECT_EQ(d["connected"], true);
    EXPECT_EQ(d["host"], "127.0.0.1");
    EXPECT_EQ(d["port"], target.port());
    EXPECT_EQ(d["auth"], "publickey");
    EXPECT_EQ(d["jump_auth"], "publickey");
    EXPECT_EQ(d["fingerprint"], target.host_key_sha1_fingerprint(HostKeyType::Ed25519));
    EXPECT_EQ(log_lines().back(), "CONNECTED " + target.user() +
                                      "@127.0.0.1:" + std::to_string(target.port()) +
                                      " (publickey) home=" + d["home"].get<std::string>());
    EXPECT_TRUE(json::parse(sftp_client_list_dir("/")).is_array()) << last_error();

    // Disconnect says goodbye to both.
    const std::size_t jump_byes = fixtures::count_of(jump.log_text(), "Received disconnect");
    const std::size_t target_byes = fixtures::count_of(target.log_text(), "Received disconnect");
    sftp_client_disconnect();
    EXPECT_EQ(sftp_client_is_connected(), 0);
    EXPECT_TRUE(wait_until(
        [&] { return fixtures::count_of(target.log_text(), "Received disconnect") > target_byes; },
        std::chrono::seconds(10)))
        << target.log_text();
    EXPECT_TRUE(wait_until(
        [&] { return fixtures::count_of(jump.log_text(), "Received disconnect") > jump_byes; },
        std::chrono::seconds(10)))
        << jump.log_text();
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(last_error(), refusal);
    EXPECT_EQ(d["connected"], false);
    // Only the target's refused login is logged, as on a direct connect.
    json expected_lines = json::array();
    if (t.reached == Reached::TargetLogin) {
      expected_lines.push_back("AUTH FAILED " + target.user() +
                               "@127.0.0.1:" + std::to_string(target.port()));
    }
    EXPECT_EQ(log_lines(), expected_lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JumpHostTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A host that gives no jump key sees the description it always did.
TEST(JumpHostDescription, MembersOnlyWithAJumpHost) {
  SshdServer jump(jump_options());
  SshdServer target(target_options());
  ASSERT_EQ(connect_to(target), 0) << last_error();
  EXPECT_FALSE(info().contains("jump_host"));
  ASSERT_EQ(library_support::connect(jump_config(jump, target)), 0) << last_error();
  // In the text's order: the jump host's members come last.
  const auto d = nlohmann::ordered_json::parse(sftp_client_session_info());
  std::vector<std::string> keys;
  for (const auto& item : d.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "connected", "host",      "port",      "user",      "banner",           "fingerprint", "home",
      "auth",      "jump_host", "jump_port", "jump_user", "jump_fingerprint", "jump_auth"};
  EXPECT_EQ(keys, expected) << d.dump();
  sftp_client_disconnect();
  ASSERT_EQ(connect_to(target), 0) << last_error();
  EXPECT_FALSE(info().contains("jump_host"));
  sftp_client_disconnect();
}

// The target's login runs over the channel like the rest, keyboard-interactive included (whose
// prompt callback borrows the session's abstract pointer, which the transport leaves alone).
class JumpToScriptedTarget : public testing::TestWithParam<fixtures::ScriptMode> {};

TEST_P(JumpToScriptedTarget, PasswordLogin) {
  SshdServer jump(jump_options());
  fixtures::ScriptServer target(GetParam());
  json config = with_timeout(ConfigJson::script_password_config(target), kTimeoutMs);
  config["jump_host"] = jump.host();
  config["jump_port"] = jump.port();
  config["jump_private_key"] = jump.key_ed25519();
  config["jump_user"] = jump.user();  // not the target's
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  EXPECT_EQ(info()["auth"],
            GetParam() == fixtures::ScriptMode::Normal ? "password" : "keyboard-interactive");
  EXPECT_EQ(info()["fingerprint"], target.host_key_sha1_fingerprint());
  fixtures::write_file(target.root() + "/f.txt", "through");
  const TempDir dir;
  ASSERT_EQ(sftp_client_download("/f.txt", dir.file("f.txt").c_str()), 0) << last_error();
  EXPECT_EQ(fixtures::read_file(dir.file("f.txt")), "through");
  sftp_client_disconnect();
}

INSTANTIATE_TEST_SUITE_P(Modes, JumpToScriptedTarget,
                         testing::Values(fixtures::ScriptMode::Normal,
                                         fixtures::ScriptMode::KbdIntPassword),
                         [](const auto& info) {
                           return info.param == fixtures::ScriptMode::Normal
                                      ? "Password"
                                      : "KeyboardInteractive";
                         });

class JumpTransfer : public testing::TestWithParam<Protocol> {
 protected:
  static void SetUpTestSuite() {
    jump_ = new SshdServer(jump_options());
    target_ = new SshdServer(target_options());
  }
  static void TearDownTestSuite() {
    delete target_;
    delete jump_;
  }
  void SetUp() override {
    ASSERT_EQ(library_support::connect(jump_config(*jump_, *target_)), 0) << last_error();
  }
  void TearDown() override { sftp_client_disconnect(); }
  static SshdServer* jump_;
  static SshdServer* target_;
};
SshdServer* JumpTransfer::jump_ = nullptr;
SshdServer* JumpTransfer::target_ = nullptr;

// Larger than the channel windows of both sessions (2 MiB), so both keep being reopened.
constexpr int64_t kRoundTripSize = 5 * 1024 * 1024 + 12345;

TEST_P(JumpTransfer, RoundTripKeepsTheBytes) {
  const Protocol& protocol = GetParam();
  TempDir dir;
  const std::string content = pattern(kRoundTripSize);
  const std::string local = dir.file("up.bin");
  fixtures::write_file(local, content);
  const std::string remote = dir.file("remote.bin");
  ASSERT_EQ(protocol.upload(local.c_str(), remote.c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(remote), digest(content));
  const std::string back = dir.file("down.bin");
  ASSERT_EQ(protocol.download(remote.c_str(), back.c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(back), digest(content));
}

TEST_P(JumpTransfer, CancelMidDownloadKeepsTheSession) {
  const Protocol& protocol = GetParam();
  TempDir dir;
  const FifoCancel run = cancel_download_into_fifo(protocol, dir);
  ASSERT_TRUE(run.cancelled);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  EXPECT_LT(run.arrived.size(), static_cast<std::size_t>(FifoCancel::kSize));
  expect_session_still_downloads(protocol, dir);
}

INSTANTIATE_TEST_SUITE_P(Protocols, JumpTransfer, testing::Values(kSftp, kScp), protocol_name);

// A jump host that answers nothing: its own handshake ends at the time-out, naming it.
TEST(JumpHostStall, JumpHandshakeEndsAtTheTimeout) {
  SshdServer target(target_options());
  fixtures::SilentListener silent;
  json config = with_timeout(ConfigJson::sshd_key_config(target, target.key_ed25519()), 1000);
  config["jump_host"] = "127.0.0.1";
  config["jump_port"] = silent.port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(library_support::connect(config), -1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(last_error(),
            "cannot reach jump host '127.0.0.1': SSH handshake failed (-9) - is "
            "127.0.0.1:" +
                std::to_string(silent.port()) + " an SSH server?");
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GE(took, std::chrono::milliseconds(900));
}

// Stops every process of a server below its listener (the connections' sshds) until destroyed.
class Frozen {
 public:
  explicit Frozen(const SshdServer& server) : pids_(fixtures::detail::descendants(server.pid())) {
    for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
  }
  ~Frozen() {
    for (pid_t pid : pids_) ::kill(pid, SIGCONT);
  }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Connected through a jump host that the test freezes; afterwards the library connects again.
class JumpHostFrozen : public testing::Test {
 protected:
  static constexpr int kStallTimeoutMs = 1500;
  void SetUp() override {
    ASSERT_EQ(library_support::connect(with_timeout(jump_config(jump, target), kStallTimeoutMs)), 0)
        << last_error();
  }
  void TearDown() override {
    sftp_client_disconnect();
    ASSERT_EQ(connect_to(target), 0) << last_error();
    sftp_client_disconnect();
  }
  SshdServer jump{jump_options()};
  SshdServer target{target_options()};
  TempDir dir;
};

// A jump host that stops answering in the middle of a download: the download fails at the
// time-out, the disconnect does not wait on it, and the library goes on.
TEST_F(JumpHostFrozen, MidDownloadEndsAtTheTimeout) {
  const std::string remote = dir.file("big.bin");
  fixtures::write_file(remote, pattern(16 * 1024 * 1024));
  const std::string local = dir.file("partial.bin");
  make_fifo(local);
  FifoReader reader(local);
  ASSERT_TRUE(reader.is_open());
  Background transfer([&] { return sftp_client_download(remote.c_str(), local.c_str()); });
  std::string arrived;
  for (int i = 0; i < 300 && arrived.size() < 3 * kBlock && reader.read_some(arrived); ++i) {
  }
  ASSERT_GE(arrived.size(), 3u * kBlock);
  {
    const Frozen frozen(jump);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300 && !transfer.done() && reader.read_some(arrived); ++i) {
    }
    EXPECT_EQ(transfer.result(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    const auto closing = std::chrono::steady_clock::now();
    sftp_client_disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(4));
  }
}

// The same in an upload, where the target's session waits on the jump host's channel window.
TEST_F(JumpHostFrozen, MidUploadEndsAtTheTimeout) {
  const std::string local = dir.file("pipe.in");
  make_fifo(local);
  const std::string remote = dir.file("kept.bin");
  Background transfer([&] { return sftp_client_upload(local.c_str(), remote.c_str()); });
  FifoWriter writer(local);
  ASSERT_TRUE(writer.is_open());
  const std::string chunk = pattern(4 * kBlock);
  ASSERT_TRUE(writer.write_all(chunk));
  ASSERT_TRUE(wait_until([&] { return progress()["transferred"] >= 3 * kBlock; }));
  {
    const Frozen frozen(jump);
    const auto start = std::chrono::steady_clock::now();
    // More than both channel windows hold, until the upload gives up and closes its end.
    for (int i = 0; i < 256 && !transfer.done() && writer.write_all(chunk); ++i) {
    }
    writer.close();
    EXPECT_EQ(transfer.result(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    sftp_client_disconnect();
  }
}

// A jump host that lets the client in and opens the channel, then answers nothing on it: the
// target's handshake ends at the time-out.
TEST(JumpHostStall, TargetHandshakeEndsAtTheTimeout) {
  SshdServer jump(jump_options());
  fixtures::SilentListener silent;
  json config = jump_config(jump, jump);
  config["port"] = silent.port();
  config["timeout_ms"] = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(library_support::connect(config), -1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(last_error().rfind("SSH handshake failed (-9) - is 127.0.0.1:", 0), 0u) << last_error();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_TRUE(wait_until([&] { return silent.bytes_received() > 0; }))
      << "the target's banner went through the jump host";
}

}  // namespace
