// ~/.ssh/config resolution: which Host blocks apply and which value wins, read through -G (which
// prints the settings a run would use), then one login through an alias against a real sshd.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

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
using fixtures::TempDir;
namespace fs = std::filesystem;

// Takes the name from the password database by user id, so it does not depend on USER or LOGNAME
// in the environment.
std::string local_user() { return ::getpwuid(::getuid())->pw_name; }

// One row of the table: a config file, the arguments that follow -G and the settings expected from
// them. The markers are replaced in config, args and expected alike, because the temporary home
// folder and the user name are known only at run time.
struct ResolutionCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters and
  // digits.
  const char* label;
  std::string config;  // {H} stands for the home folder, {ME} for the local user
  std::vector<std::string> args;
  std::map<std::string, std::string> expected;  // -G keys; "" means the key is absent
};

// Adds no state of its own; googletest runs the TEST_P body once for each row, and each run builds
// its own home folder.
class CliSshConfig : public testing::TestWithParam<ResolutionCase> {};

// Runs the program with -G and HOME set to the given folder, then turns its output into a map. The
// whole result goes back through r, so that the caller can check the exit code before relying on
// the values; a failed run may leave the map empty.
std::map<std::string, std::string> print_config(const std::vector<std::string>& args,
                                                const std::string& home, CliResult& r) {
  r = run_cli({concat({"-G"}, args), {{"HOME", home}}});
  std::map<std::string, std::string> values;
  for (const std::string& line : lines_of(r.out)) {
    // Only the first space separates, so "user g h" gives the key user and the value "g h". If a
    // key is printed twice, the later line replaces the earlier one.
    const auto space = line.find(' ');
    values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

TEST_P(CliSshConfig, ResolvesTheValuesThatWin) {
  TempDir home;
  fs::create_directories(home.file(".ssh"));
  // These two files only have to be readable for the IdentityFile rows. Their text is no private
  // key, which does not matter because -G only prints settings and nothing logs in.
  fixtures::write_file(home.file(".ssh/id_test"), "key");
  fixtures::write_file(home.file("other_key"), "key");
  // Both lists of replacements are needed on the way in and on the way out: "{H}/.ssh/other" in
  // args and "{H}/.ssh/id_test" in expected must name the same folder that HOME names.
  const std::vector<std::pair<std::string, std::string>> tokens = {{"{H}", home.path()},
                                                                   {"{ME}", local_user()}};
  fixtures::write_file(home.file(".ssh/config"), substitute(GetParam().config, tokens));
  // It gives every host port 9999, a port that no row writes in its own config, so seeing 9999
  // proves that -F replaced the default file.
  fixtures::write_file(home.file(".ssh/other"), "Host *\n  Port 9999\n");  // for -F
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(substitute(a, tokens));
  CliResult r;
  const std::map<std::string, std::string> values = print_config(args, home.path(), r);
  // Has to come before the comparisons, because after a failed run the missing keys would satisfy
  // the rows that expect a key to be absent.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the keys a row lists are compared, so a row stays valid when -G prints further settings.
  for (const auto& [key, value] : GetParam().expected) {
    const std::string want = substitute(value, tokens);
    // The message reads values.at(key) only when the check fails, that is when the key is present,
    // so it cannot throw. The other branch has to test for the key first and reports "(absent)"
    // instead of throwing.
    if (want.empty())
      EXPECT_EQ(values.count(key), 0u) << key << " = " << values.at(key);
    else
      EXPECT_EQ(values.count(key) ? values.at(key) : "(absent)", want) << key;
  }
}

// Both blocks match the host files. Port is 1111 because the first value found wins over the later
// 2222, while User, which the first block does not set, still comes from the second and is dave.
const std::string kTwoBlocks =
    "Host files\n  Port 1111\n  HostName 10.0.0.5\nHost *\n  Port 2222\n  User dave\n";

// The rows go from pattern matching to precedence, syntax, tokens, key files, host key checking
// and the choice of config file. Where a block must not apply, the expected value is the default:
// "Host web?" does not match web12, so the port is 22 and not 2200. For ann@files,
// "~/.ssh/known_%r %d/second" gives {H}/.ssh/known_ann: %r becomes the remote user, and the first
// of the two files is the one printed. Of three IdentityFile lines the first is missing, so the
// second, readable one wins over the third.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliSshConfig,
    testing::Values(
        ResolutionCase{"ExactHost",
                       "Host files\n  HostName 10.0.0.5\n  User alice\n  Port 2222\n",
                       {"files"},
                       {{"hostname", "10.0.0.5"}, {"user", "alice"}, {"port", "2222"}}},
        ResolutionCase{"NoBlockMatches",
                       "Host other\n  HostName 10.0.0.5\n  User alice\n",
                       {"files"},
                       {{"hostname", "files"}, {"user", "{ME}"}, {"port", "22"}}},
        ResolutionCase{"Star",
                       "Host *.example.com\n  User bob\n",
                       {"a.example.com"},
                       {{"hostname", "a.example.com"}, {"user", "bob"}}},
        ResolutionCase{"QuestionMark", "Host web?\n  Port 2200\n", {"web1"}, {{"port", "2200"}}},
        ResolutionCase{
            "QuestionMarkIsOneCharacter", "Host web?\n  Port 2200\n", {"web12"}, {{"port", "22"}}},
        ResolutionCase{"SeveralPatternsOnOneLine",
                       "Host alpha beta\n  Port 2200\n",
                       {"beta"},
                       {{"port", "2200"}}},
        ResolutionCase{"NegatedPatternExcludes",
                       "Host * !bastion\n  User carol\n",
                       {"bastion"},
                       {{"user", "{ME}"}}},
        ResolutionCase{"NegatedPatternOthers",
                       "Host * !bastion\n  User carol\n",
                       {"web"},
                       {{"user", "carol"}}},
        ResolutionCase{"FirstValueWins",
                       kTwoBlocks,
                       {"files"},
                       {{"hostname", "10.0.0.5"}, {"port", "1111"}, {"user", "dave"}}},
        ResolutionCase{"OptionsWin",
                       kTwoBlocks,
                       {"-P", "3333", "--user", "erin", "files"},
                       {{"hostname", "10.0.0.5"}, {"port", "3333"}, {"user", "erin"}}},
        ResolutionCase{"AddressWins",
                       kTwoBlocks,
                       {"frank@files:4444"},
                       {{"hostname", "10.0.0.5"}, {"port", "4444"}, {"user", "frank"}}},
        ResolutionCase{"LongHostOptionIsAnAliasToo",
                       kTwoBlocks,
                       {"--host", "files"},
                       {{"hostname", "10.0.0.5"}}},
        ResolutionCase{"EqualsQuotesAndCase",
                       "HOST files\nhostname=\"10.0.0.9\"\n  PORT = 2022\n\tuser\t\"g h\"\n",
                       {"files"},
                       {{"hostname", "10.0.0.9"}, {"port", "2022"}, {"user", "g h"}}},
        ResolutionCase{"CommentsUnknownDirectivesAndMatchIgnored",
                       "# a comment\nHost files\n  ForwardAgent yes\n  Ciphers aes128-ctr\n"
                       "Match host files\n  User mallory\n",
                       {"files"},
                       {{"user", "{ME}"}}},
        ResolutionCase{"LinesBeforeAnyHostApplyToAll",
                       "User early\nHost files\n  User late\n",
                       {"files"},
                       {{"user", "early"}}},
        ResolutionCase{"HostNameToken",
                       "Host *\n  HostName %h.internal\n",
                       {"db"},
                       {{"hostname", "db.internal"}}},
        ResolutionCase{"FirstReadableIdentityFile",
                       "Host files\n  IdentityFile ~/missing\n  IdentityFile ~/.ssh/id_test\n"
                       "  IdentityFile %d/other_key\n",
                       {"files"},
                       {{"identityfile", "{H}/.ssh/id_test"}}},
        ResolutionCase{"IdentityFileTokens",
                       "Host files\n  IdentityFile %d/other_key\n",
                       {"files"},
                       {{"identityfile", "{H}/other_key"}}},
        ResolutionCase{"NoReadableIdentityFile",
                       "Host files\n  IdentityFile ~/missing\n",
                       {"files"},
                       {{"identityfile", ""}}},
        ResolutionCase{"KeyOptionWins",
                       "Host files\n  IdentityFile ~/.ssh/id_test\n",
                       {"-i", "/elsewhere/key", "files"},
                       {{"identityfile", "/elsewhere/key"}}},
        ResolutionCase{"UserKnownHostsFile",
                       "Host files\n  UserKnownHostsFile ~/.ssh/known_%r %d/second\n",
                       {"ann@files"},
                       {{"userknownhostsfile", "{H}/.ssh/known_ann"}}},
        ResolutionCase{"KnownHostsFileOfTheUserByDefault",
                       "Host files\n  Port 1111\n",
                       {"files"},
                       {{"userknownhostsfile", "{H}/.ssh/known_hosts"}}},
        ResolutionCase{"PinnedFingerprintReadsNoFile",
                       "Host files\n  Port 1111\n",
                       {"--fingerprint", "SHA256:abc", "files"},
                       {{"userknownhostsfile", ""}, {"fingerprint", "SHA256:abc"}}},
        ResolutionCase{"StrictHostKeyCheckingAsksByDefault",
                       "Host files\n  Port 1111\n",
                       {"files"},
                       {{"stricthostkeychecking", "ask"}}},
        ResolutionCase{"StrictHostKeyCheckingYes",
                       "Host files\n  StrictHostKeyChecking yes\n",
                       {"files"},
                       {{"stricthostkeychecking", "yes"}}},
        ResolutionCase{"StrictHostKeyCheckingAcceptNew",
                       "Host files\n  StrictHostKeyChecking accept-new\n",
                       {"files"},
                       {{"stricthostkeychecking", "accept-new"}}},
        // Never "accept anything": a changed key stays refused.
        ResolutionCase{"StrictHostKeyCheckingOffOnlyAddsNewHosts",
                       "Host files\n  StrictHostKeyChecking=OFF\n",
                       {"files"},
                       {{"stricthostkeychecking", "accept-new"}}},
        ResolutionCase{
            "StrictHostKeyCheckingFirstValueWins",
            "Host files\n  StrictHostKeyChecking yes\nHost *\n  StrictHostKeyChecking no\n",
            {"files"},
            {{"stricthostkeychecking", "yes"}}},
        ResolutionCase{"AcceptNewHostKeyOptionWinsOverStrictChecking",
                       "Host files\n  StrictHostKeyChecking yes\n",
                       {"--accept-new-host-key", "files"},
                       {{"stricthostkeychecking", "accept-new"}}},
        ResolutionCase{"ExplicitFileInsteadOfTheDefault",
                       "Host files\n  Port 1111\n",
                       {"-F", "{H}/.ssh/other", "files"},
                       {{"port", "9999"}}},
        ResolutionCase{
            "NoFile", "Host files\n  Port 1111\n", {"-F", "none", "files"}, {{"port", "22"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CliSshConfigErrors, ExplicitFileMustBeReadableAndWellFormed) {
  TempDir home;
  // 99999 is above 65535, the highest TCP port.
  fixtures::write_file(home.file("bad"), "Host files\n  Port 99999\n");
  fixtures::write_file(home.file("bad_check"), "Host files\n  StrictHostKeyChecking maybe\n");
  struct Case {
    std::vector<std::string> args;
    // Holds only the part that differs; the common prefix and the usage hint are added in the
    // comparison.
    std::string message;
  };
  for (const Case& c :
       {Case{{"-F", home.file("missing"), "files", "list"},
             "cannot read ssh config file '" + home.file("missing") + "'"},
        Case{{"-F", home.file("bad"), "files", "list"},
             "ssh config file '" + home.file("bad") + "', line 2: bad port '99999'"},
        Case{{"-F", home.file("bad_check"), "files", "list"},
             "ssh config file '" + home.file("bad_check") +
                 "', line 2: bad StrictHostKeyChecking 'maybe' (yes, accept-new, no, off or "
                 "ask)"}}) {
    // HOME is a folder without .ssh, so the file given with -F is the only config that can cause
    // the message.
    const CliResult r = run_cli({c.args, {{"HOME", home.path()}}});
    EXPECT_EQ(r.exit_code, 2);
    // The whole of stderr is compared, so an extra warning or a second message also fails the
    // test.
    EXPECT_EQ(r.err, kErrorPrefix + c.message + "\n" + kUsageHint);
  }
}

// An alias from ~/.ssh/config logs in as ssh would: host, port, user and key from the block.
TEST(CliSshConfigLogin, AliasReachesTheServer) {
  fixtures::SshdServer server;
  TempDir home;
  fs::create_directories(home.file(".ssh"));
  // The block can be written only after the server has started, since its port, user and key path
  // come from the running fixture.
  fixtures::write_file(home.file(".ssh/config"), "Host myserver\n  HostName 127.0.0.1\n  Port " +
                                                     std::to_string(server.port()) + "\n  User " +
                                                     server.user() + "\n  IdentityFile " +
                                                     server.key_ed25519() + "\n");
  // The server's host key is put where the program looks by default under this HOME. Without it
  // the key would be unknown, and nobody could answer a question because the child's stdin is
  // /dev/null.
  fixtures::write_file(home.file(".ssh/known_hosts"),
                       fixtures::read_file(fixtures::known_hosts_file(server)));
  // The command line names only the alias, with no port, user or key, so a successful login has to
  // take all of them from the config block.
  const CliResult r = run_cli({{"myserver", "info", "--json"}, {{"HOME", home.path()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json info = nlohmann::json::parse(r.out);
  // The host shown is the HostName value and not the alias. Together with publickey below, this
  // shows that the address and the IdentityFile of the block were really used.
  EXPECT_EQ(info["host"], "127.0.0.1");
  EXPECT_EQ(info["port"], server.port());
  EXPECT_EQ(info["auth"], "publickey");
}

}  // namespace
