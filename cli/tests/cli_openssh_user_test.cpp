// What an OpenSSH user brings along: a ~/.ssh/config with Include, ProxyJump and tokens, the
// default key files, -J, -o, -C and scp's -l, the home forms of remote paths, and a passphrase
// asked three times. The settings are read through -G, whose last line is the configuration text
// the run hands to the library.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_terminal.h"
#include "cli_test_util.h"
#include "fixtures/servers.h"
#include "fixtures/ssh_agent.h"

namespace {

using cli_test::CliResult;
using cli_test::concat;
using cli_test::kErrorPrefix;
using cli_test::kUsageHint;
using cli_test::lines_of;
using cli_test::run_cli;
using fixtures::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;
using std::chrono::seconds;

// The value on this line is JSON, unlike the plain text of the other settings.
constexpr const char* kLibraryConfigKey = "libraryconfig";

// Taken from the account database by uid and not from $USER; the expected key file name below
// needs it for %u. The uid that runs the tests must have an entry there.
std::string local_user() { return ::getpwuid(::getuid())->pw_name; }

// The -G lines as key and value, in order (IdentityFile may come more than once).
struct PrintedConfig {
  std::vector<std::pair<std::string, std::string>> lines;
  // Returns the values in the order printed, so a test can check the order in which keys would be
  // tried. An absent key gives an empty list.
  std::vector<std::string> all(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& [k, v] : lines)
      if (k == key) values.push_back(v);
    return values;
  }
  // Any count other than one gives a text such as "(0 lines)" or "(2 lines)". A comparison with
  // the expected value then fails and its message says how many lines there were.
  std::string one(const std::string& key) const {
    const std::vector<std::string> values = all(key);
    return values.size() == 1 ? values.front() : "(" + std::to_string(values.size()) + " lines)";
  }
  // If the line is missing, one() returns "(0 lines)", which is no JSON, and the parse throws; the
  // test fails there instead of going on with an empty object.
  json library_config() const { return json::parse(one(kLibraryConfigKey)); }
};

// The result of the run comes back through r, so the caller can check the exit code and stderr
// next to the parsed lines.
PrintedConfig print_config(const std::vector<std::string>& args, const TempDir& home,
                           CliResult& r) {
  r = run_cli({concat({"-G"}, args), {{"HOME", home.path()}}});
  PrintedConfig printed;
  for (const std::string& line : lines_of(r.out)) {
    // Only the first blank separates key from value, so blanks inside a value survive, as in the
    // JSON line. For a line without a blank, space is npos and space + 1 wraps to 0, which makes
    // the whole line both key and value.
    const auto space = line.find(' ');
    printed.lines.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  return printed;
}

// A HOME with ~/.ssh/config as a user might keep it: the jump host and the user of the target in
// included files, one of them found by a glob relative to ~/.ssh, another through "~".
class CliOpensshConfig : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.file(".ssh/conf.d"));
    write(".ssh/config",
          "Include conf.d/*.conf\n"
          "Include ~/more_config\n"
          "Host app !app-direct\n"
          "  HostName 10.0.0.7\n"
          "  ProxyJump bastion\n"
          "  IdentityFile ~/.ssh/key_%h_%p_%r_%u\n"
          "  IdentityFile %d/unused\n"
          "  Compression yes\n"
          "  ConnectTimeout 7\n"
          "  IdentitiesOnly yes\n"
          "  ForwardAgent yes\n"
          "Host app-direct\n"
          "  HostName 10.0.0.8\n");
    // This file gives the user that %r needs, so the key path comes out right only if included
    // files and the main file are merged before tokens are replaced. Ciphers is here for the
    // report on ignored directives.
    write(".ssh/conf.d/10-users.conf", "Host app\n  User deploy\n  Ciphers aes128-ctr\n");
    write(".ssh/conf.d/ignored.txt", "Host app\n  User wrong\n");
    // "bastion" exists only as an alias in this file. ProxyJump has to look it up like a target to
    // arrive at its address, port, user and key.
    write("more_config",
          "Host bastion\n  HostName 10.0.0.1\n  Port 2200\n  User jumper\n"
          "  IdentityFile ~/.ssh/bastion_key\n");
    write(".ssh/key_10.0.0.7_22_deploy_" + local_user(), "key");
    write(".ssh/bastion_key", "key");
  }
  void write(const std::string& name, const std::string& text) const {
    fixtures::write_file(home.file(name), text);
  }
  TempDir home;
};

TEST_F(CliOpensshConfig, IncludeProxyJumpTokensAndDirectives) {
  CliResult r;
  const PrintedConfig printed = print_config({"-v", "app"}, home, r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(printed.one("hostname"), "10.0.0.7");
  EXPECT_EQ(printed.one("user"), "deploy");
  // one() also demands that there is a single line: the second IdentityFile, %d/unused, names a
  // file that was not created and must not be listed.
  EXPECT_EQ(printed.one("identityfile"), home.file(".ssh/key_10.0.0.7_22_deploy_" + local_user()));
  EXPECT_EQ(printed.one("identitiesonly"), "yes");
  // Printed in resolved form, with the user, address and port taken from the bastion block and not
  // the alias.
  EXPECT_EQ(printed.one("proxyjump"), "jumper@10.0.0.1:2200");
  EXPECT_EQ(printed.one("compression"), "yes");
  const json config = printed.library_config();
  EXPECT_EQ(config["host"], "10.0.0.7");
  // ConnectTimeout 7 is in seconds and the library's setting in milliseconds, hence 7000.
  EXPECT_EQ(config["timeout_ms"], 7000);
  EXPECT_EQ(config["jump_host"], "10.0.0.1");
  EXPECT_EQ(config["jump_port"], 2200);
  EXPECT_EQ(config["jump_user"], "jumper");
  EXPECT_EQ(config["jump_private_key"], home.file(".ssh/bastion_key"));
  EXPECT_EQ(config["jump_known_hosts"], home.file(".ssh/known_hosts"));
  EXPECT_EQ(config["compression"], true);
  EXPECT_EQ(config["error_detail"], true);
  // The whole of stderr: one line with the names in lower case. Ciphers comes from an included
  // file and ForwardAgent from the main one, and a directive that the program does use must not
  // appear in it.
  EXPECT_EQ(r.err,
            std::string(kErrorPrefix) + "ssh config directives ignored: ciphers, forwardagent\n");
}

TEST_F(CliOpensshConfig, NegatedHostPatternSkipsTheBlock) {
  CliResult r;
  const PrintedConfig printed = print_config({"app-direct"}, home, r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(printed.one("hostname"), "10.0.0.8");
  EXPECT_EQ(printed.all("proxyjump").size(), 0u);
  // The key has to be absent from the JSON, not present with an empty value.
  EXPECT_FALSE(printed.library_config().contains("jump_host"));
}

// The command line wins over the file: -J over ProxyJump, -o over any Host block.
struct OverrideCase {
  const char* label;
  std::vector<std::string> args;
  std::string proxyjump;  // "" for none
  std::string port;
};

// Inherits the HOME with its config files, so each case overrides the same app and bastion blocks.
class CliOpensshOverride : public CliOpensshConfig,
                           public testing::WithParamInterface<OverrideCase> {};

TEST_P(CliOpensshOverride, CommandLineWins) {
  CliResult r;
  const PrintedConfig printed = print_config(GetParam().args, home, r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // No jump host means no proxyjump line at all, so the lines are counted; one() would return "(0
  // lines)" here and not an empty text.
  if (GetParam().proxyjump.empty())
    EXPECT_EQ(printed.all("proxyjump").size(), 0u);
  else
    EXPECT_EQ(printed.one("proxyjump"), GetParam().proxyjump);
  EXPECT_EQ(printed.one("port"), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliOpensshOverride,
    testing::Values(
        OverrideCase{"JumpOption", {"-J", "ann@gate:2022", "app"}, "ann@gate:2022", "22"},
        OverrideCase{
            "JumpOptionAlias", {"-J", "bastion", "app-direct"}, "jumper@10.0.0.1:2200", "22"},
        OverrideCase{"OptionTurnsProxyJumpOff", {"-o", "ProxyJump=none", "app"}, "", "22"},
        OverrideCase{"OptionWithBlank", {"-o", "Port 2023", "app"}, "jumper@10.0.0.1:2200", "2023"},
        OverrideCase{"JumpUriForm", {"-J", "ssh://bo@gate", "app"}, "bo@gate:22", "22"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliOpensshConfig, BadValuesNameTheirPlace) {
  write("bad.conf", "Host app\n  Compression maybe\n");
  // Matches the glob in ~/.ssh/config, so from here on the default config is broken for each run
  // in this test. The first case still reports its -o value, which means that the option is judged
  // before the file.
  write(".ssh/conf.d/20-bad.conf", "Host app\n  ConnectTimeout soon\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : {
           Case{{"-o", "ConnectTimeout=0", "app", "list"},
                "option -o 'ConnectTimeout=0': bad ConnectTimeout '0' (whole seconds, at least 1)"},
           Case{{"-F", home.file("bad.conf"), "app", "list"},
                "ssh config file '" + home.file("bad.conf") +
                    "', line 2: bad Compression 'maybe' (yes or no)"},
           Case{{"app", "list"},
                "ssh config file '" + home.file(".ssh/config") + "', line 1: included file '" +
                    home.file(".ssh/conf.d/20-bad.conf") +
                    "', line 2: bad ConnectTimeout 'soon' (whole seconds, at "
                    "least 1)"},
           Case{{"-F", "none", "-J", "a,b", "app", "list"},
                "jump host 'a,b': a chain of jump hosts is not supported (give one host)"},
       }) {
    const CliResult r = run_cli({c.args, {{"HOME", home.path()}}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, kErrorPrefix + c.message + "\n" + kUsageHint);
  }
}

// A file that includes itself ends at the nesting limit instead of running away.
TEST(CliOpensshInclude, SelfIncludeIsBounded) {
  TempDir home;
  fs::create_directories(home.file(".ssh"));
  // A relative Include is looked up in ~/.ssh, so "config" is this very file.
  fixtures::write_file(home.file(".ssh/config"), "Include config\n");
  const CliResult r = run_cli({{"host", "list"}, {{"HOME", home.path()}}});
  // Exit code 2 marks a configuration error; the run stops before it tries to reach "host".
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("Include nested too deeply"), std::string::npos) << r.err;
}

// Without a named key, ssh's own key files are tried in ssh's order, each with its -cert.pub.
TEST(CliOpensshDefaultKeys, InSshOrderWithCertificates) {
  TempDir home;
  fs::create_directories(home.file(".ssh"));
  // Created in an order that differs from the expected one, so the result cannot simply follow
  // creation. Only id_ecdsa gets a certificate, so one certificatefile line is expected.
  for (const char* name : {"id_ed25519", "id_dsa", "id_rsa", "id_ecdsa", "id_ecdsa-cert.pub"})
    fixtures::write_file(home.file(std::string(".ssh/") + name), "key");
  CliResult r;
  PrintedConfig printed = print_config({"host"}, home, r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(printed.all("identityfile"),
            (std::vector<std::string>{home.file(".ssh/id_rsa"), home.file(".ssh/id_ecdsa"),
                                      home.file(".ssh/id_ed25519"), home.file(".ssh/id_dsa")}));
  EXPECT_EQ(printed.all("certificatefile"),
            std::vector<std::string>{home.file(".ssh/id_ecdsa-cert.pub")});
  // A named key (here through IdentityFile) replaces them.
  fixtures::write_file(home.file(".ssh/config"), "Host host\n  IdentityFile ~/.ssh/id_dsa\n");
  // id_dsa comes last in the default order, so seeing it alone shows that the named key replaced
  // the list and was not just put in front.
  printed = print_config({"host"}, home, r);
  EXPECT_EQ(printed.all("identityfile"), std::vector<std::string>{home.file(".ssh/id_dsa")});
}

// One key after another: the refused id_rsa first, then id_ed25519, which the server takes.
TEST(CliOpensshDefaultKeys, LogInWithTheSecondKey) {
  fixtures::SshdServer server;
  TempDir home;
  fs::create_directories(home.file(".ssh"));
  // The key the server refuses gets the name that is tried first, so the login can succeed only by
  // going on to id_ed25519.
  fs::copy_file(server.key_unauthorized(), home.file(".ssh/id_rsa"));
  fs::copy_file(server.key_ed25519(), home.file(".ssh/id_ed25519"));
  fixtures::write_file(home.file(".ssh/config"), "Host box\n  HostName 127.0.0.1\n  Port " +
                                                     std::to_string(server.port()) + "\n  User " +
                                                     server.user() + "\n");
  // The server's key is put where the program looks by default, so the command needs no host-key
  // option.
  fixtures::write_file(home.file(".ssh/known_hosts"),
                       fixtures::read_file(fixtures::known_hosts_file(server)));
  const CliResult r = run_cli({{"box", "info", "--json"}, {{"HOME", home.path()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["auth"], "publickey");
}

// The agent goes with the first default key in one connection; IdentitiesOnly leaves it out.
TEST(CliOpensshDefaultKeys, AgentWithTheFirstKeyUnlessIdentitiesOnly) {
  fixtures::SshdServer server;
  fixtures::SshAgent agent;
  // The agent holds the key the server accepts, while the only key file is one it refuses. A login
  // can therefore come only from the agent.
  agent.add(server.key_ed25519());
  TempDir home;
  fs::create_directories(home.file(".ssh"));
  fs::copy_file(server.key_unauthorized(), home.file(".ssh/id_rsa"));
  fixtures::write_file(home.file(".ssh/known_hosts"),
                       fixtures::read_file(fixtures::known_hosts_file(server)));
  const std::vector<std::string> args = {"-P", std::to_string(server.port()),
                                         server.user() + "@" + server.host(), "info", "--json"};
  const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                  {"SSH_AUTH_SOCK", agent.socket_path()}};
  // Counts the connections by sshd's own log line. The search resumes one character after each
  // hit, so that it moves on.
  const auto connections = [&] {
    const std::string log = server.log_text();
    std::size_t count = 0;
    for (auto at = log.find("Connection from"); at != std::string::npos;
         at = log.find("Connection from", at + 1))
      ++count;
    return count;
  };
  const std::size_t before = connections();  // the fixture's own probe
  const CliResult with_agent = run_cli({args, env});
  ASSERT_EQ(with_agent.exit_code, 0) << with_agent.err;
  EXPECT_EQ(json::parse(with_agent.out)["auth"], "agent");
  // A difference of one shows that the agent and id_rsa were offered in the same connection; a
  // connection for each would give two.
  EXPECT_EQ(connections() - before, 1u) << server.log_text();

  // With IdentitiesOnly the agent's key is left out although its socket is still in the
  // environment. Only the refused id_rsa remains, so the login fails.
  const CliResult only = run_cli({concat({"-o", "IdentitiesOnly=yes"}, args), env});
  EXPECT_EQ(only.exit_code, 1);
  EXPECT_EQ(only.err, kErrorPrefix + std::string("authentication failed for user '") +
                          server.user() + "' (publickey)\n");
}

// A key the server does not list logs in with the certificate beside it, signed by a user CA
// the server trusts.
TEST(CliOpensshCertificate, KeyCertificateBesideTheKey) {
  TempDir ca;
  const std::string keygen = "/usr/bin/ssh-keygen";
  // The empty passphrase lets the later signing run without a question.
  ASSERT_EQ(fixtures::run_command({keygen, "-q", "-t", "ed25519", "-N", "", "-f", ca.file("ca")})
                .exit_code,
            0);
  // The CA key has to exist before this point, because the server's configuration names its public
  // file.
  fixtures::SshdServer server(fixtures::SshdOptions{fixtures::HostKeyType::All,
                                                    {"TrustedUserCAKeys " + ca.file("ca.pub")}});
  TempDir home;
  fs::create_directories(home.file(".ssh"));
  const std::string key = home.file(".ssh/id_ed25519");
  fs::copy_file(server.key_unauthorized(), key);
  // Signing needs a public key file, so it is derived from the private key.
  const fixtures::CommandResult pub = fixtures::run_command({keygen, "-y", "-f", key});
  ASSERT_EQ(pub.exit_code, 0) << pub.output;
  fixtures::write_file(key + ".pub", pub.output);
  // -n lists the users the certificate is good for, and sshd takes it only if the login user is
  // among them. ssh-keygen puts the result beside the key: id_ed25519.pub gives
  // id_ed25519-cert.pub.
  ASSERT_EQ(fixtures::run_command({keygen, "-q", "-s", ca.file("ca"), "-I", "tester", "-n",
                                   server.user(), key + ".pub"})
                .exit_code,
            0);
  ASSERT_TRUE(fs::exists(key + "-cert.pub"));
  fixtures::write_file(home.file(".ssh/known_hosts"),
                       fixtures::read_file(fixtures::known_hosts_file(server)));
  const CliResult r = run_cli(
      {{"-P", std::to_string(server.port()), server.user() + "@" + server.host(), "info", "--json"},
       {{"HOME", home.path()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err << server.log_text();
  EXPECT_EQ(json::parse(r.out)["auth"], "publickey");
  // "publickey" would also be reported for a plain key. Only the server's log shows that the
  // certificate was what it accepted.
  EXPECT_NE(server.log_text().find("Accepted certificate ID \"tester\""), std::string::npos)
      << server.log_text();
}

// scp's home forms: "host:", "host:~" and "host:~/x" all start in the login directory.
TEST(CliOpensshPaths, HomeFormsNameTheLoginDirectory) {
  fixtures::ScriptServer server;
  TempDir local;
  fixtures::write_file(local.file("empty_form"), "1");
  fixtures::write_file(local.file("tilde_form"), "2");
  fixtures::write_file(server.root() + "/in_home", "3");
  const std::string at = server.user() + "@" + server.host();
  // One run with three transfers, divided by "--". The two uploads name no remote file, so each
  // must arrive under its local name; the different contents would show a mix-up.
  const CliResult r =
      run_cli({concat(cli_test::trust(server),
                      {"-P", std::to_string(server.port()), "upload", local.file("empty_form"),
                       at + ":", "--", "upload", local.file("tilde_form"), at + ":~", "--",
                       "download", at + ":~/in_home", local.file("got")}),
               {{"TARNWICK_PASSWORD", server.password()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fixtures::read_file(server.root() + "/empty_form"), "1");
  EXPECT_EQ(fixtures::read_file(server.root() + "/tilde_form"), "2");
  EXPECT_EQ(fixtures::read_file(local.file("got")), "3");
}

// The jump host's key is checked as the target's, against the user's known_hosts file also
// when the target's key is pinned; only --insecure-accept-any-host-key leaves it unchecked.
TEST(CliOpensshJump, HostKeyCheckedLikeTheTargets) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    // No value means that the setting must be missing from the library's configuration, so that no
    // file is consulted for the jump host.
    std::optional<std::string> known_hosts;
  };
  for (const Case& c :
       {Case{{"-J", "gate", "host"}, home.file(".ssh/known_hosts")},
        Case{{"--known-hosts", home.file("kh"), "-J", "gate", "host"}, home.file("kh")},
        Case{{"--fingerprint", "SHA256:abc", "-J", "gate", "host"}, home.file(".ssh/known_hosts")},
        Case{{"--insecure-accept-any-host-key", "-J", "gate", "host"}, std::nullopt}}) {
    CliResult r;
    const json config = print_config(c.args, home, r).library_config();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(config["jump_host"], "gate");
    if (c.known_hosts)
      EXPECT_EQ(config["jump_known_hosts"], *c.known_hosts);
    else
      EXPECT_FALSE(config.contains("jump_known_hosts")) << config;
  }
}

// -l is scp's rate limit in Kbit/s (of 1024 bits), -C asks for compression.
TEST(CliOpensshOptions, RateLimitAndCompression) {
  TempDir home;
  CliResult r;
  const PrintedConfig printed = print_config({"-C", "-l", "80", "host"}, home, r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 80 Kbit/s is 80 * 1024 = 81920 bits, and divided by 8 that is 10240 bytes a second.
  EXPECT_EQ(printed.one("ratelimit"), "10240");
  EXPECT_EQ(printed.one("compression"), "yes");
  EXPECT_EQ(printed.library_config()["rate_limit"], 10240);
}

// As ssh does, a passphrase is asked for again after a failed login, three attempts in all.
TEST(CliOpensshPassphrase, ThirdAttemptMayStillSucceed) {
  fixtures::SshdServer server;
  constexpr const char* kPrompt = "Passphrase for key '";
  cli_test::CliTerminal terminal(
      concat({"-i", server.key_ed25519_encrypted()},
             concat(cli_test::trust(server), {"-P", std::to_string(server.port()),
                                              server.user() + "@" + server.host(), "realpath"})));
  // The second argument is how many prompts the screen must show. Earlier prompts stay on it, so
  // waiting for the attempt's own number keeps the answer from being typed before the new prompt
  // is there.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(terminal.wait_for_screen(kPrompt, attempt, seconds(30))) << terminal.screen();
    terminal.type("wrong\n");
  }
  ASSERT_TRUE(terminal.wait_for_screen(kPrompt, 3, seconds(30))) << terminal.screen();
  terminal.type(fixtures::SshdServer::key_passphrase() + "\n");
  EXPECT_EQ(terminal.wait(seconds(30)), 0) << terminal.screen();
  // The program has ended, so a wait of zero is enough to look at the final screen: the right
  // passphrase must not lead to a fourth prompt.
  EXPECT_FALSE(terminal.wait_for_screen(kPrompt, 4, std::chrono::milliseconds(0)));
}

}  // namespace
