// How many times a connect waits for the server, counted at a relay that delivers the server's
// bytes only once both ends have gone quiet (fixtures/settling_relay.h): every delivery is one
// round trip on a real link. The first login request rides behind the service request, so each
// login waits once less than one that waited for the SERVICE_ACCEPT first; an RSA key still waits,
// since its signature algorithm comes from what the server announced before the accept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "fixtures/servers.h"
#include "fixtures/settling_relay.h"
#include "fixtures/ssh_agent.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::AuthSockSetting;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SettlingRelay;
using fixtures::SshAgent;
using fixtures::SshdServer;
using namespace library_support;

constexpr int kTimeoutMs = 30000;

const SshdServer& sshd() {
  static const SshdServer server;
  return server;
}

json login_at(int port, const std::string& user) {
  return with_timeout({{"host", "127.0.0.1"}, {"port", port}, {"user", user}}, kTimeoutMs);
}

// What a login started besides the shared sshd; it lives as long as the test.
struct Started {
  std::optional<ScriptServer> script;
  std::optional<SshAgent> agent;
  std::unique_ptr<fixtures::LaunchedServer> server;
};

struct Login {
  const char* name;
  // Starts what the login needs and returns the port to relay to, or 0 when that server is not
  // installed; the config gets the login (and the user, when it is not sshd's).
  std::function<int(json& config, Started& started)> prepare;
  const char* auth;  // as the session description names it
  int round_trips;   // deliveries to the client until the connect returns
  // The relay stands before a jump host (sshd, key login) and the target is sshd behind it.
  bool through_jump = false;
};

// A key file login at a server of the server table other than sshd.
template <typename Server>
int launched_key_login(json& config, Started& started) {
  if (!Server::available()) return 0;
  auto server = std::make_unique<Server>();
  config["user"] = server->user();
  config["private_key"] = sshd().key_ed25519();
  const int port = server->port();
  started.server = std::move(server);
  return port;
}

// banner and KEXINIT, key exchange, login (with the service request), channel open, subsystem,
// SFTP version, home folder: seven round trips for a key held in this process.
const Login kLogins[] = {
    {"Ed25519KeyFile",
     [](json& config, Started&) {
       config["private_key"] = sshd().key_ed25519();
       return sshd().port();
     },
     "publickey", 7},
    {"EcdsaKeyFile",
     [](json& config, Started&) {
       config["private_key"] = sshd().key_ecdsa();
       return sshd().port();
     },
     "publickey", 7},
    {"RsaKeyWaitsForTheAccept",
     [](json& config, Started&) {
       config["private_key"] = sshd().key_rsa_openssh();
       return sshd().port();
     },
     "publickey", 8},
    // The agent's key is asked about first (PK_OK), then signed.
    {"AgentKey",
     [](json& config, Started& started) {
       started.agent.emplace();
       started.agent->add(sshd().key_ed25519());
       config["agent"] = true;
       return sshd().port();
     },
     "agent", 8},
    {"Password",
     [](json& config, Started& started) {
       config["user"] = started.script.emplace().user();
       config["password"] = started.script->password();
       return started.script->port();
     },
     "password", 7},
    // The password is refused, the methods are listed, then the question, and the round without
    // one that follows the answer.
    {"KeyboardInteractiveAfterPassword",
     [](json& config, Started& started) {
       config["user"] = started.script.emplace(ScriptMode::KbdIntPassword).user();
       config["password"] = started.script->password();
       return started.script->port();
     },
     "keyboard-interactive", 11},
    // The jump host's login (3) and its channel to the target (1), then the target's seven.
    {"ThroughAJumpHost",
     [](json& config, Started&) {
       config["private_key"] = sshd().key_ed25519();
       return sshd().port();
     },
     "publickey", 11, true},
    // The other servers of the server table take the pipelined login as well.
    {"DropbearKeyFile", launched_key_login<fixtures::DropbearServer>, "publickey", 7},
    {"ProftpdKeyFile", launched_key_login<fixtures::ProftpdServer>, "publickey", 7},
};

void PrintTo(const Login& login, std::ostream* out) { *out << login.name; }

class ConnectRoundTrips : public testing::TestWithParam<Login> {};

TEST_P(ConnectRoundTrips, CountedAtARelay) {
  Started started;
  json config;
  const int target = GetParam().prepare(config, started);
  if (target == 0) GTEST_SKIP() << "the server is not installed";
  std::optional<AuthSockSetting> sock;
  if (started.agent) sock.emplace(started.agent->socket_path());
  SettlingRelay relay(target);
  json login = login_at(GetParam().through_jump ? target : relay.port(), sshd().user());
  if (GetParam().through_jump) {
    login["jump_host"] = "127.0.0.1";
    login["jump_port"] = relay.port();
    login["jump_private_key"] = sshd().key_ed25519();
  }
  login.update(config);
  ASSERT_EQ(connect(login), 0) << last_error();
  const int round_trips = relay.deliveries();
  EXPECT_EQ(info()["auth"], GetParam().auth);
  EXPECT_EQ(sftp_client_disconnect(), 0);
  EXPECT_EQ(round_trips, GetParam().round_trips);
}

INSTANTIATE_TEST_SUITE_P(Logins, ConnectRoundTrips, testing::ValuesIn(kLogins),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
