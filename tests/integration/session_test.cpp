// Opening, describing and closing a session against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::HostKeyType;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using namespace library_support;

// A host name that getaddrinfo rejects on the spot: a label over 63 bytes cannot be encoded into a
// DNS query, so resolution fails without any packet leaving the machine.
const std::string kUnresolvableHost = std::string(64, 'a') + ".invalid";

// This holds only in a process that has not connected yet, because the description keeps its
// values after a session closes. The whole string is compared, so the order of the members and the
// default port 22 are checked too.
TEST(SessionDescription, BeforeAnyConnect) {
  EXPECT_EQ(sftp_client_is_connected(), 0);
  EXPECT_STREQ(sftp_client_session_info(),
               "{\"connected\":false,\"host\":\"\",\"port\":22,\"user\":\"\",\"banner\":\"\","
               "\"fingerprint\":\"\",\"home\":\"\",\"auth\":\"\"}");
}

// The key is a pointer to a member function because the table of cases is built before any server
// runs; the test calls it on the server it has just started. The host key type is set apart from
// the user's key.
struct KeyCase {
  const char* label;
  std::string (SshdServer::*key)() const;
  HostKeyType host_key;
};

class KeyLogin : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyLogin, OpensDescribesAndCloses) {
  SshdServer server(GetParam().host_key);
  ASSERT_EQ(connect(ConfigJson::sshd_key_config(server, (server.*GetParam().key)())), 0)
      << last_error();
  EXPECT_EQ(sftp_client_is_connected(), 1);
  EXPECT_EQ(last_error(), "");
  const json d = info();
  EXPECT_EQ(d["connected"], true);
  EXPECT_EQ(d["host"], "127.0.0.1");
  EXPECT_EQ(d["port"], server.port());
  EXPECT_EQ(d["user"], server.user());
  EXPECT_EQ(d["auth"], "publickey");
  // rfind with position 0 looks at the start of the text only: it gives 0 when the banner begins
  // so and npos otherwise. The rest of the banner may vary with the installed server.
  EXPECT_EQ(d["banner"].get<std::string>().rfind("SSH-2.0-OpenSSH", 0), 0u) << d["banner"];
  EXPECT_EQ(d["fingerprint"], server.host_key_sha1_fingerprint(GetParam().host_key));
  // A SHA-1 digest has 20 bytes: 19 pairs of lower-case hex digits with a colon after each, then a
  // last pair without one, 59 characters in all.
  EXPECT_TRUE(std::regex_match(d["fingerprint"].get<std::string>(),
                               std::regex("([0-9a-f]{2}:){19}[0-9a-f]{2}")));
  const std::string home = d["home"];
  EXPECT_FALSE(home.empty());
  EXPECT_EQ(home.front(), '/');

  EXPECT_EQ(sftp_client_disconnect(), 0);
  // Closing a session that is already closed succeeds as well, and adds nothing to the log: the
  // check at the end of this test finds a single DISCONNECT line after two disconnects.
  EXPECT_EQ(sftp_client_disconnect(), 0);
  EXPECT_EQ(sftp_client_is_connected(), 0);
  const json after = info();
  EXPECT_EQ(after["connected"], false);
  // Only "connected" changes on a disconnect. The other seven members go on describing the session
  // that was closed.
  for (const char* field : {"host", "port", "user", "banner", "fingerprint", "home", "auth"}) {
    EXPECT_EQ(after[field], d[field]) << field;
  }
  const std::string port = std::to_string(server.port());
  // The whole log is compared, so any further line fails the test, as would one left over from an
  // earlier test.
  EXPECT_EQ(log_lines(), json::array({"CONNECTED " + server.user() + "@127.0.0.1:" + port +
                                          " (publickey) home=" + home,
                                      "DISCONNECT " + server.user() + "@127.0.0.1:" + port}));
}

// The last case logs in with an RSA key at a server whose own host key is Ed25519, so the two key
// types need not agree.
INSTANTIATE_TEST_SUITE_P(
    KeyTypes, KeyLogin,
    testing::Values(KeyCase{"ed25519", &SshdServer::key_ed25519, HostKeyType::Ed25519},
                    KeyCase{"ecdsa", &SshdServer::key_ecdsa, HostKeyType::Ecdsa},
                    KeyCase{"rsa_pem", &SshdServer::key_rsa_pem, HostKeyType::Rsa},
                    KeyCase{"rsa_openssh", &SshdServer::key_rsa_openssh, HostKeyType::Ed25519}),
    [](const auto& info) { return std::string(info.param.label); });

// A wrong passphrase and a missing one both fail as a refused login, not as an error of their own.
// The third connect then shows that the key is good and that the failures before it do no lasting
// harm.
TEST(KeyLogin, EncryptedKeyNeedsItsPassphrase) {
  SshdServer server;
  const std::string key = server.key_ed25519_encrypted();
  EXPECT_EQ(connect(ConfigJson::sshd_key_config(server, key, "wrong passphrase")), -1);
  EXPECT_EQ(last_error(), "authentication failed for user '" + server.user() + "' (publickey)");
  EXPECT_EQ(connect(ConfigJson::sshd_key_config(server, key)), -1);
  ASSERT_EQ(connect(ConfigJson::sshd_key_config(server, key, SshdServer::key_passphrase())), 0)
      << last_error();
  // Searched after failed and successful connects, so neither path may have written the passphrase
  // to the log or the description.
  const std::string everything = std::string(sftp_client_get_log()) + sftp_client_session_info();
  EXPECT_EQ(everything.find(SshdServer::key_passphrase()), std::string::npos);
}

TEST(KeyLogin, UnauthorizedKeyIsRefused) {
  SshdServer server;
  EXPECT_EQ(connect(ConfigJson::sshd_key_config(server, server.key_unauthorized())), -1);
  EXPECT_EQ(last_error(), "authentication failed for user '" + server.user() + "' (publickey)");
  // The log line names the user, host and port but not the login method, which stands only in the
  // error message.
  EXPECT_EQ(log_lines(), json::array({"AUTH FAILED " + server.user() +
                                      "@127.0.0.1:" + std::to_string(server.port())}));
}

// asyncssh repeats algorithms in its "server-sig-algs" list; libssh2 once overflowed a heap buffer
// on that at every RSA key login (a crash, or an ASan report in the sanitizer build).
TEST(KeyLogin, RsaKeysAtAnAsyncsshServer) {
  // This server is started for its key files alone; the logins below go to the scripted server.
  SshdServer keys;
  fixtures::TempDir dir;
  const std::string authorized = dir.file("authorized_keys");
  // An authorized_keys file lists one key per line, so the two public key files joined together
  // let either key in.
  fixtures::write_file(authorized, fixtures::read_file(keys.key_rsa_pem() + ".pub") +
                                       fixtures::read_file(keys.key_rsa_openssh() + ".pub"));
  ScriptServer server(ScriptMode::Normal, std::nullopt, authorized);
  for (const std::string& key : {keys.key_rsa_pem(), keys.key_rsa_openssh()}) {
    json config = ConfigJson::script_password_config(server);
    // The helper's configuration carries the right password. With that gone, a login that succeeds
    // can only have come from the key.
    config.erase("password");
    config["private_key"] = key;
    ASSERT_EQ(connect(config), 0) << key << ": " << last_error();
    EXPECT_EQ(info()["auth"], "publickey");
    EXPECT_EQ(sftp_client_realpath("/"), std::string("/"));
    EXPECT_EQ(sftp_client_disconnect(), 0);
  }
}

TEST(PasswordLogin, RightAndWrongPassword) {
  ScriptServer server;
  EXPECT_EQ(connect(ConfigJson::script_password_config(server, "not it")), -1);
  EXPECT_EQ(last_error(), "authentication failed for user 'tester' (password)");
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(log_lines(), json::array({"AUTH FAILED tester@127.0.0.1:" + port}));
  // The handshake was over when the login failed, so the banner and the fingerprint are known, and
  // "auth" names the method that was tried although it was refused.
  json d = info();
  EXPECT_EQ(d["connected"], false);
  EXPECT_EQ(d["auth"], "password");
  EXPECT_EQ(d["fingerprint"], server.host_key_sha1_fingerprint());
  EXPECT_FALSE(d["banner"].get<std::string>().empty());
  EXPECT_EQ(d["host"], "");  // a failed connect never fills host, user, port or home

  // Drops the AUTH FAILED line of the first attempt, so that the comparison below sees only what
  // the second connect writes.
  sftp_client_clear_log();
  ASSERT_EQ(connect(ConfigJson::script_password_config(server)), 0) << last_error();
  d = info();
  EXPECT_EQ(d["auth"], "password");
  EXPECT_EQ(d["user"], "tester");
  EXPECT_EQ(d["home"], "/");
  EXPECT_EQ(log_lines(),
            json::array({"CONNECTED tester@127.0.0.1:" + port + " (password) home=/"}));

  // The password shows nowhere the library writes.
  const std::string everything =
      std::string(sftp_client_get_log()) + sftp_client_session_info() + last_error();
  EXPECT_EQ(everything.find(server.password()), std::string::npos);
  EXPECT_EQ(everything.find("not it"), std::string::npos);
}

TEST(PasswordLogin, AConfiguredKeyMeansThePasswordIsNeverTried) {
  ScriptServer server;  // accepts only the password
  SshdServer keys;
  // The right password stays in the configuration beside the key. Falling back to it would make
  // the connect succeed, so the -1 below is what proves that no fallback takes place.
  json config = ConfigJson::script_password_config(server);
  config["private_key"] = keys.key_ed25519();
  EXPECT_EQ(connect(config), -1);
  EXPECT_EQ(last_error(), "authentication failed for user 'tester' (publickey)");
  EXPECT_EQ(info()["auth"], "publickey");
}

TEST(PasswordLogin, EscapedPasswordIsDecoded) {
  ScriptServer server;
  // "s3cret pass" with every character a JSON escape, as some encoders write it.
  std::string escaped =
      "{\"host\":\"127.0.0.1\",\"user\":\"tester\",\"port\":" + std::to_string(server.port()) +
      ",\"password\":\"";
  for (char c : std::string(server.password())) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    escaped += buf;
  }
  escaped += "\"}";
  // The text goes straight to the library, since a json object would write these characters
  // unescaped. The server accepts only the decoded password, so the login itself checks the
  // decoding.
  EXPECT_EQ(sftp_client_connect(escaped.c_str()), 0) << last_error();
}

TEST(Fingerprint, PinnedKeyIsCheckedBeforeAnyCredential) {
  SshdServer server(HostKeyType::Ed25519);
  const std::string presented = server.host_key_sha1_fingerprint(HostKeyType::Ed25519);
  json config = ConfigJson::sshd_key_config(server, server.key_ed25519());

  // The same digest in capitals must be refused too: the fingerprint is compared character by
  // character, with case.
  std::string upper = presented;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = presented;
  // Changes one digit and leaves the format valid: '0' becomes '1' and anything else becomes '0',
  // so the result differs whatever the key is.
  other[0] = other[0] == '0' ? '1' : '0';
  for (const std::string& wrong : {upper, other}) {
    config["fingerprint"] = wrong;
    EXPECT_EQ(connect(config), -1) << wrong;
    EXPECT_EQ(last_error(), "host key of 127.0.0.1:" + std::to_string(server.port()) +
                                " does not match the expected fingerprint");
    // The description holds the fingerprint the server presented, not the one expected, so a host
    // can show the user what was found after a mismatch.
    const json d = info();
    EXPECT_EQ(d["fingerprint"], presented);
    EXPECT_EQ(d["auth"], "");  // no credential was offered
    EXPECT_EQ(d["connected"], false);
  }
  // A mismatch ends the connect before the login, so there is no AUTH FAILED line either. The
  // server's own log confirms below that it accepted no key.
  EXPECT_EQ(log_lines(), json::array());
  EXPECT_EQ(server.log_text().find("Accepted publickey"), std::string::npos);

  // Same server and same key, with only the pin put right: the refusals above came from the pin
  // and nothing else.
  config["fingerprint"] = presented;
  EXPECT_EQ(connect(config), 0) << last_error();
}

TEST(Reconnect, ReplacesTheOpenSessionWithoutADisconnectLine) {
  SshdServer first(HostKeyType::Ed25519);
  SshdServer second(HostKeyType::Rsa);
  ASSERT_EQ(connect(ConfigJson::sshd_key_config(first, first.key_ed25519())), 0);
  ASSERT_EQ(connect(ConfigJson::sshd_key_config(second, second.key_ed25519())), 0);
  EXPECT_EQ(info()["port"], second.port());
  EXPECT_EQ(info()["fingerprint"], second.host_key_sha1_fingerprint(HostKeyType::Rsa));
  const json lines = log_lines();
  // One CONNECTED line for each connect. A DISCONNECT line for the replaced session would make
  // three.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].get<std::string>().rfind("CONNECTED ", 0), 0u);

  // A configuration failure leaves the open session open and usable.
  sftp_client_clear_log();
  EXPECT_EQ(sftp_client_connect("{}"), -1);
  EXPECT_EQ(last_error(), "'host' is required");
  EXPECT_EQ(sftp_client_is_connected(), 1);
  // Asks the server itself, since the connected flag alone would not show that the session still
  // works.
  EXPECT_STRNE(sftp_client_realpath("/"), "");
  EXPECT_EQ(log_lines(), json::array());

  // A failure past the configuration closes it, still without a DISCONNECT line, and keeps the
  // previous session's host, user, port and home in the description.
  const json before = info();
  json unresolvable = ConfigJson::sshd_key_config(second, second.key_ed25519());
  // The configuration is valid and can be read, so this connect gets as far as giving up the old
  // session before the host name fails to resolve.
  unresolvable["host"] = kUnresolvableHost;
  EXPECT_EQ(connect(unresolvable), -1);
  EXPECT_EQ(last_error(), "cannot resolve host '" + kUnresolvableHost + "'");
  EXPECT_EQ(sftp_client_is_connected(), 0);
  const json d = info();
  for (const char* field : {"host", "user", "port", "home"}) EXPECT_EQ(d[field], before[field]);
  EXPECT_EQ(log_lines(), json::array());
}

TEST(ConnectFailures, TransportErrorsNameTheHostAndPort) {
  // The port accepts a TCP connection, so the first failure comes from the handshake. The closed
  // port further down fails one step earlier and gets a different message.
  fixtures::NotSshListener not_ssh;
  json config = {{"host", "127.0.0.1"},
                 {"user", "u"},
                 {"password", "p"},
                 {"port", not_ssh.port()},
                 {"timeout_ms", 3000}};
  EXPECT_EQ(connect(config), -1);
  // The number in brackets is left open as any negative integer; the rest of the message must
  // match in full, which is why its brackets, dots and question mark are escaped.
  const std::regex handshake("SSH handshake failed \\((-[0-9]+)\\) - is 127\\.0\\.0\\.1:" +
                             std::to_string(not_ssh.port()) + " an SSH server\\?");
  EXPECT_TRUE(std::regex_match(last_error(), handshake)) << last_error();

  const int closed = fixtures::closed_port();
  config["port"] = closed;
  EXPECT_EQ(connect(config), -1);
  EXPECT_EQ(last_error(), "cannot connect to 127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(log_lines(), json::array());
  EXPECT_EQ(info()["banner"], "");
}

TEST(ConnectFailures, SilentServerTimesOutAfterAboutTheTimeout) {
  fixtures::SilentListener silent;
  const json config = {{"host", "127.0.0.1"},
                       {"user", "u"},
                       {"password", "p"},
                       {"port", silent.port()},
                       {"timeout_ms", 1000}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connect(config), -1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack under the 1000 ms time-out and shows that the call
  // really waited. The upper bound gives a loaded machine three seconds more, yet still catches a
  // wait that ignores the time-out.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
  EXPECT_EQ(last_error().rfind("SSH handshake failed (", 0), 0u) << last_error();
}

TEST(ConnectFailures, ServerThatRefusesSftp) {
  ScriptServer server(ScriptMode::NoSftp);
  EXPECT_EQ(connect(ConfigJson::script_password_config(server)), -1);
  EXPECT_EQ(last_error(), "server accepted the login but refused the SFTP subsystem");
  // The login itself succeeded, so "auth" is filled, but the session counts as open, and CONNECTED
  // is logged, only once SFTP has started too.
  EXPECT_EQ(info()["auth"], "password");
  EXPECT_EQ(sftp_client_is_connected(), 0);
  EXPECT_EQ(log_lines(), json::array());
}

// A home folder that cannot be resolved does not fail the connect; "/" takes its place.
TEST(ConnectFailures, HomeFallsBackToRootWhenDotCannotBeResolved) {
  ScriptServer server(ScriptMode::NoRealpath);
  ASSERT_EQ(connect(ConfigJson::script_password_config(server)), 0) << last_error();
  EXPECT_EQ(info()["home"], "/");
}

// A connect that fails at any of its steps leaves nothing of itself behind: no descriptor
// (counted here, before the server starts and after it is gone) and no memory (LeakSanitizer, in
// the sanitizer builds, at exit).
enum class ConnectStep { Resolve, TcpConnect, KnownHostsFile, Handshake, HostKey, Login, Sftp };

// Only the start of each message is compared, because the rest can hold a port or an error number
// that changes from run to run.
struct StepCase {
  const char* label;
  ConnectStep step;
  const char* error_start;
};

// Reading the folder takes a descriptor of its own, which is counted as well. Both counts of the
// test include it, so their comparison still holds. The path exists on Linux only.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

class ConnectStepFailure : public testing::TestWithParam<StepCase> {};

TEST_P(ConnectStepFailure, LeavesNoDescriptorBehind) {
  const StepCase& c = GetParam();
  const int closed = fixtures::closed_port();  // its descriptor stays open for the whole run
  const std::size_t before = open_descriptors();
  {
    // Declared outside the switch so that the chosen server lives through the connect, and inside
    // the block so that its descriptors are closed before the second count.
    std::unique_ptr<fixtures::NotSshListener> not_ssh;
    std::unique_ptr<ScriptServer> script;
    json config = {{"host", "127.0.0.1"}, {"user", "u"}, {"password", "p"}, {"timeout_ms", 3000}};
    switch (c.step) {
      case ConnectStep::Resolve:
        config["host"] = kUnresolvableHost;
        config["port"] = 22;
        break;
      case ConnectStep::TcpConnect:
        config["port"] = closed;
        break;
      case ConnectStep::KnownHostsFile:
      // Both steps use the same listener, at which a handshake must fail. "/" is a folder and
      // cannot be read as a known_hosts file, and getting that message instead of the handshake's
      // shows that the file is read first.
      case ConnectStep::Handshake:
        not_ssh = std::make_unique<fixtures::NotSshListener>();
        config["port"] = not_ssh->port();
        if (c.step == ConnectStep::KnownHostsFile) config["known_hosts"] = "/";
        break;
      case ConnectStep::HostKey:
      case ConnectStep::Login:
      case ConnectStep::Sftp:
        script = std::make_unique<ScriptServer>(c.step == ConnectStep::Sftp ? ScriptMode::NoSftp
                                                                            : ScriptMode::Normal);
        // Replaces the whole configuration, so the changes for a single step have to come after
        // it.
        config = ConfigJson::script_password_config(*script);
        // As long as a real fingerprint, 20 pairs and 19 colons, but without colons, so it can
        // match no key.
        if (c.step == ConnectStep::HostKey) config["fingerprint"] = std::string(59, '0');
        if (c.step == ConnectStep::Login) config["password"] = "wrong";
        break;
    }
    EXPECT_EQ(connect(config), -1);
    EXPECT_EQ(last_error().rfind(c.error_start, 0), 0u) << last_error();
    EXPECT_EQ(sftp_client_is_connected(), 0);
  }
  // No disconnect is called before this count: the failed connect must have closed its socket and
  // files by itself.
  EXPECT_EQ(open_descriptors(), before);
}

// Each step has a message start of its own, so a case that stops at another step than the one it
// names fails instead of passing by accident.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectStepFailure,
    testing::Values(StepCase{"Resolve", ConnectStep::Resolve, "cannot resolve host"},
                    StepCase{"TcpConnect", ConnectStep::TcpConnect, "cannot connect to"},
                    StepCase{"KnownHostsFile", ConnectStep::KnownHostsFile,
                             "cannot read known_hosts file"},
                    StepCase{"Handshake", ConnectStep::Handshake, "SSH handshake failed"},
                    StepCase{"HostKey", ConnectStep::HostKey, "host key of 127.0.0.1:"},
                    StepCase{"Login", ConnectStep::Login, "authentication failed for user"},
                    StepCase{"Sftp", ConnectStep::Sftp, "server accepted the login but refused"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
