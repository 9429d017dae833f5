// The ways a server, a port and a user are written on the command line, as OpenSSH users write
// them, against a throwaway sshd on 127.0.0.1 and ::1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/servers.h"

namespace {

using cli_test::CliResult;
using cli_test::concat;
using cli_test::kErrorPrefix;
using cli_test::kUsageHint;
using cli_test::lines_of;
using cli_test::run_cli;
using cli_test::substitute;
using fixtures::SshdServer;
using fixtures::TempDir;
using nlohmann::json;

// One way of writing the address. The placeholders are needed because the table is built when the
// tests are registered, before a server runs and its port is known.
struct AddressCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters and digits.
  const char* label;
  // {U}: the user, {P}: the port, {K}: the key, {D}: a fresh folder (absolute).
  std::vector<std::string> args;  // before the commands
  std::string host;               // as the session reports it
};

// Serves the TEST_P forms and the plain TEST_F cases below alike; the latter have no parameter, so
// GetParam() must not be called in them or in the helpers here.
class CliAddress : public testing::TestWithParam<AddressCase> {
 protected:
  // Started on first use and then shared by the tests of this process, which saves one sshd start
  // per case. Inside the class SshdOptions() is the static method below, not the fixtures type of
  // the same name.
  static SshdServer& server() {
    static SshdServer shared(SshdOptions());
    return shared;
  }
  static fixtures::SshdOptions SshdOptions() {
    fixtures::SshdOptions options;
    // The V6 cases connect to this address, so the machine running them needs an IPv6 loopback.
    options.extra_config = {"ListenAddress ::1"};
    return options;
  }
  // The program checks ~/.ssh/known_hosts by default: this HOME knows the server, on both
  // addresses.
  TempDir home;
  // Writes the server's host key into this test's own HOME and returns the environment for
  // run_cli. Without it the program would meet an unknown host and stop before logging in. The
  // folder belongs to the fixture object, so it outlives the run.
  std::map<std::string, std::string> trusting_home() const {
    std::filesystem::create_directories(home.file(".ssh"));
    fixtures::write_file(home.file(".ssh/known_hosts"),
                         fixtures::read_file(fixtures::known_hosts_file(server())));
    return {{"HOME", home.path()}};
  }
  std::vector<std::string> expand(const std::vector<std::string>& words, const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& w : words)
      out.push_back(substitute(w, {{"{U}", server().user()},
                                   {"{P}", std::to_string(server().port())},
                                   {"{K}", server().key_ed25519()},
                                   {"{D}", dir.path()}}));
    return out;
  }
};

// Each form logs in to the same server; "info --json" shows where the session went.
TEST_P(CliAddress, ReachesTheServer) {
  TempDir dir;
  const CliResult r =
      run_cli({concat(expand(GetParam().args, dir), {"info", "--json"}), trusting_home()});
  // Stops here on a failed login, since json::parse below throws on output that is not JSON.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json info = json::parse(r.out);
  // The session reports the bare address: "[::1]" on the command line has to come back as "::1".
  EXPECT_EQ(info["host"], GetParam().host);
  // This is what decides PortOptionWinsOverAddress: its address says port 1, so only -P can have
  // led to the real port.
  EXPECT_EQ(info["port"], server().port());
  EXPECT_EQ(info["user"], server().user());
  EXPECT_EQ(info["auth"], "publickey");
}

// In "-qvP{P}" the flags q and v are followed by P, which takes the rest of the word as its value.
// BareV6 checks that the colons of "::1" are not read as a port separator.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliAddress,
    testing::Values(
        AddressCase{"LongOptions",
                    {"--host", "127.0.0.1", "--port", "{P}", "--user", "{U}", "--key", "{K}"},
                    "127.0.0.1"},
        AddressCase{"UserHostPort", {"-i", "{K}", "{U}@127.0.0.1:{P}"}, "127.0.0.1"},
        AddressCase{
            "HostPortWithUserOption", {"--user", "{U}", "-i", "{K}", "127.0.0.1:{P}"}, "127.0.0.1"},
        AddressCase{"ShortPortOption", {"-P", "{P}", "-i", "{K}", "{U}@127.0.0.1"}, "127.0.0.1"},
        AddressCase{
            "OptionsAfterTheAddress", {"{U}@127.0.0.1", "-P", "{P}", "-i", "{K}"}, "127.0.0.1"},
        AddressCase{
            "AttachedValuesAndClusteredFlags", {"-qvP{P}", "-i{K}", "{U}@127.0.0.1"}, "127.0.0.1"},
        AddressCase{"InlineLongValues", {"--port={P}", "--key={K}", "{U}@127.0.0.1"}, "127.0.0.1"},
        AddressCase{"BracketedV6WithPort", {"-i", "{K}", "{U}@[::1]:{P}"}, "::1"},
        AddressCase{"BracketedV6", {"-P", "{P}", "-i", "{K}", "{U}@[::1]"}, "::1"},
        AddressCase{"BareV6", {"-P", "{P}", "--user", "{U}", "-i", "{K}", "::1"}, "::1"},
        AddressCase{"PortOptionWinsOverAddress",
                    {"-P", "{P}", "-i", "{K}", "{U}@127.0.0.1:1"},
                    "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.label); });

// scp's host:path names the server inside a transfer.
TEST_F(CliAddress, HostPathInTransfersNamesTheServer) {
  TempDir dir;
  fixtures::write_file(dir.file("local.txt"), "up and down");
  std::filesystem::create_directory(dir.file("here"));
  // The server runs on this machine, so its remote paths lie in the same dir the test reads
  // directly. What follows the colon is a path here, which is why the port comes from -P.
  const std::string remote = "{U}@127.0.0.1:" + dir.path();
  const CliResult r = run_cli({expand({"-P", "{P}", "-i", "{K}", "-q", "upload", "{D}/local.txt",
                                       remote + "/up.txt", "--", "download", remote + "/up.txt",
                                       "{D}/down.txt", "--", "download", remote + "/up.txt"},
                                      dir),
                               trusting_home(), dir.file("here")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fixtures::read_file(dir.file("up.txt")), "up and down");
  EXPECT_EQ(fixtures::read_file(dir.file("down.txt")), "up and down");
  // The last download names no local file, so it lands in the working folder, set to "here" for
  // this run, under the remote file's name.
  EXPECT_EQ(fixtures::read_file(dir.file("here/up.txt")), "up and down");
  EXPECT_EQ(r.out, "");
}

TEST_F(CliAddress, HostPathOfAnotherServerIsRefused) {
  // Names under .example do not resolve, so a program that connected before comparing the two
  // servers would fail with another message than the one expected.
  const CliResult r =
      run_cli({{"download", "a.example:x", "--", "download", "b.example:y", "here"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, std::string(kErrorPrefix) +
                       "'b.example:y' names another server than 'a.example': one run talks to "
                       "one server\n" +
                       kUsageHint);
}

// A remote name holding a colon stays a name when the server is named otherwise.
TEST_F(CliAddress, ColonInRemoteNameNextToNamedServer) {
  TempDir dir;
  // Written straight to disk, as the server sees the same files. The address argument already
  // names the server, so the text before the colon in "{D}/a:b" must not be taken for a host.
  fixtures::write_file(dir.file("a:b"), "colon");
  const CliResult r = run_cli(
      {expand({"-P", "{P}", "-i", "{K}", "-q", "{U}@127.0.0.1", "download", "{D}/a:b", "{D}/copy"},
              dir),
       trusting_home()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fixtures::read_file(dir.file("copy")), "colon");
}

struct AddressUsageCase {
  const char* label;
  std::vector<std::string> args;
  std::string message;  // after "tarnwick-sftp: "
};

// Has no server on purpose: these command lines must be refused before any connection is tried.
class CliAddressUsage : public testing::TestWithParam<AddressUsageCase> {};

TEST_P(CliAddressUsage, ExitsTwoWithTheReason) {
  const CliResult r = run_cli({GetParam().args});
  EXPECT_EQ(r.exit_code, 2);
  // Compares the whole of stderr, so an additional warning or a changed hint fails the case as
  // well.
  EXPECT_EQ(r.err, kErrorPrefix + GetParam().message + "\n" + kUsageHint);
  EXPECT_EQ(r.out, "");
}

// Ports 0 and 65536 lie just outside the range 1 to 65535. The last three cases fix how a bare
// word is read: "b" after --host is a command, "host" alone is an address, and "list" alone is a
// command that lacks a server.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliAddressUsage,
    testing::Values(
        AddressUsageCase{"EmptyUser",
                         {"@host", "list"},
                         "'@host' is not a server address (empty user name before '@')"},
        AddressUsageCase{
            "NoHost", {"alice@", "list"}, "'alice@' is not a server address (no host name)"},
        AddressUsageCase{"UnclosedBracket",
                         {"[::1", "list"},
                         "'[::1' is not a server address ('[' without ']')"},
        AddressUsageCase{"TextAfterBracket",
                         {"[::1]x", "list"},
                         "'[::1]x' is not a server address (text after ']' is not ':PORT')"},
        AddressUsageCase{"PortZero",
                         {"host:0", "list"},
                         "'host:0' is not a server address (the port must be a number from 1 to "
                         "65535)"},
        AddressUsageCase{"PortTooBig",
                         {"host:65536", "list"},
                         "'host:65536' is not a server address (the port must be a number from "
                         "1 to 65535)"},
        AddressUsageCase{"SshPortFlag",
                         {"-p", "22", "host", "list"},
                         "unknown option '-p' (the port is -P, as with sftp and scp)"},
        AddressUsageCase{"SshOptionWithoutValue",
                         {"-o", "Port", "host", "list"},
                         "option '-o' needs KEY=VALUE, such as ProxyJump=bastion, not 'Port'"},
        AddressUsageCase{"RateLimitIsNotAUser",
                         {"-l", "erin", "host", "list"},
                         "option '-l' is the rate limit in Kbit/s as with scp, a number of at "
                         "least 1, not 'erin' (give the user as user@host or --user NAME)"},
        AddressUsageCase{"PortValueMissing", {"-P"}, "option '-P' needs a value"},
        AddressUsageCase{"BadShortPort",
                         {"-P", "x", "host", "list"},
                         "option '-P' must be a number from 1 to 65535, not 'x'"},
        AddressUsageCase{"UnknownShortFlag", {"-Z", "host", "list"}, "unknown option '-Z'"},
        AddressUsageCase{"TwoServers", {"--host", "a", "b", "list"}, "unknown command 'b'"},
        AddressUsageCase{"NoCommand", {"host"}, "no command given"},
        AddressUsageCase{"NoServer",
                         {"list"},
                         "no server given: name it as [user@]host[:port] (or use --host, or a "
                         "--config file with \"host\")"}),
    [](const auto& info) { return std::string(info.param.label); });

// The key file is checked before the connection, so its fault is named rather than taken for a
// refused login (the port refuses connections: a connect would report that instead).
TEST(CliIdentity, UnreadableKeyIsNamedBeforeConnecting) {
  const std::string port = std::to_string(fixtures::closed_port());
  const CliResult r = run_cli({{"-i", "/nonexistent/id_ed25519", "127.0.0.1:" + port, "list"}});
  // Exit code 1 and no usage hint: the command line itself was well formed, unlike the cases above
  // that exit with 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(kErrorPrefix) +
                       "identity file '/nonexistent/id_ed25519' is not readable: No such file or "
                       "directory\n");
}

// -v shows the activity log after the run, also when a command failed.
TEST(CliVerbose, ShowsTheLogAfterAFailure) {
  SshdServer server;
  TempDir dir;
  // The mkdir succeeds and the stat fails, so the log has an entry to show although the run ends
  // with an error.
  const CliResult r =
      run_cli({concat(cli_test::key_login(server),
                      {"-v", "mkdir", dir.file("made"), "--", "stat", dir.file("missing")})});
  EXPECT_EQ(r.exit_code, 1);
  // The failure first, then the log from the login to the logout.
  const std::vector<std::string> lines = lines_of(r.err);
  // Guards the indexing below: the error, CONNECTED, MKDIR and DISCONNECT make four lines. The
  // last is looked up with back(), which leaves room for further entries before it.
  ASSERT_GE(lines.size(), 4u) << r.err;
  EXPECT_TRUE(lines[0].starts_with(std::string(kErrorPrefix) + "cannot stat '")) << lines[0];
  // The two leading spaces are the gap between the time stamp and the text of a log line, so the
  // match does not depend on the time.
  EXPECT_NE(lines[1].find("  CONNECTED " + server.user() + "@127.0.0.1:"), std::string::npos);
  EXPECT_NE(lines[2].find("  MKDIR " + dir.file("made")), std::string::npos) << lines[2];
  EXPECT_NE(lines.back().find("  DISCONNECT " + server.user() + "@127.0.0.1:"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

}  // namespace
