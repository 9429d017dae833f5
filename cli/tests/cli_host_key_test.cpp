// The program's host-key checks against a real sshd: ~/.ssh/known_hosts by default, the
// first-connect question on a terminal, the refusal without one, a changed key, skipping the
// check, and a file written by us that OpenSSH reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/host_keys.h"
#include "fixtures/servers.h"
#include "cli_terminal.h"

namespace {

using cli_test::CliResult;
using cli_test::CliTerminal;
using cli_test::run_cli;
using fixtures::HostKeyType;
using fixtures::SshdServer;
using fixtures::TempDir;

// The end of the first-connect question. A test that has seen it on the screen knows that the text
// before it is out too, and that an answer can be typed.
constexpr const char* kQuestion = "(yes/no/[fingerprint])? ";
constexpr std::chrono::seconds kWait{30};

// The extra arguments go last, so each test puts its own host-key option and then the command into
// them.
std::vector<std::string> login(const SshdServer& server, const std::vector<std::string>& more) {
  return cli_test::concat(cli_test::key_login_untrusted(server), more);
}

// A stat that fails for whatever reason counts as absent. A folder counts as existing, which the
// pinned-fingerprint test uses to look for ~/.ssh itself.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// No credential reached the server.
void expect_no_login(const SshdServer& server) {
  // The search covers the whole log since the server started, so this holds only while no earlier
  // run in the same test has got as far as a login.
  EXPECT_FALSE(contains(server.log_text(), "publickey")) << server.log_text();
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own sshd and a
// HOME without ~/.ssh. What one test stores cannot make the host known to another.
class CliHostKey : public testing::Test {
 protected:
  // The messages expected below name an ED25519 key, so the type here and those texts have to
  // change together.
  SshdServer server{HostKeyType::Ed25519};
  TempDir home;
  std::string default_file() const { return home.file(".ssh/known_hosts"); }
  std::string fingerprint() const {
    return fixtures::host_key_sha256_fingerprint(server, HostKeyType::Ed25519);
  }
  // HOME decides where "~" leads: the default known_hosts file then lies in the test's own folder
  // and not in that of the account running the tests.
  std::map<std::string, std::string> env() const { return {{"HOME", home.path()}}; }
  // A known_hosts line that gives the server another ed25519 key.
  std::string changed_entry() const {
    // The public half of the client's login key serves as the wrong host key. It is a well-formed
    // key of the same type, so the entry reads as a changed key and not as a broken line or an
    // unknown host.
    const std::string other = fixtures::read_file(server.key_ed25519() + ".pub");
    // Cutting at the last blank drops the key's comment and the newline after it: "ssh-ed25519
    // AAAA... name" becomes "ssh-ed25519 AAAA...". The .pub file must therefore end in a comment
    // of one word, or part of the key would go.
    return fixtures::known_hosts_name(server) + " " + other.substr(0, other.rfind(' ')) + "\n";
  }
  // No host-key option: checked against the user's own file, as ssh does.
  std::vector<std::string> checked(const std::vector<std::string>& more) const {
    return login(server, more);
  }
};

// Without ~/.ssh/known_hosts, and with one that knows other hosts only.
TEST_F(CliHostKey, UnknownHostWithoutATerminalIsRefusedWithHowToAccept) {
  // This is the server's own key under another address. The key alone must not make the host
  // known; the name has to match as well.
  const std::string other_host =
      "[127.0.0.2]:22 " + fixtures::host_key_entry(server, HostKeyType::Ed25519) + "\n";
  // The pass without a file has to come first, since the second pass creates the folder and the
  // file and leaves them there.
  for (const bool file_exists : {false, true}) {
    SCOPED_TRACE(file_exists);
    if (file_exists) {
      ::mkdir(home.file(".ssh").c_str(), 0700);
      fixtures::write_file(default_file(), other_host);
    }
    const CliResult r = run_cli({checked({"realpath"}), env()});
    EXPECT_EQ(r.exit_code, 1);
    // The refusal is the first thing on stderr; the fingerprint and the hint about the option come
    // after it.
    EXPECT_TRUE(r.err.starts_with("tarnwick-sftp: host 127.0.0.1:" + std::to_string(server.port()) +
                                  " is not in " + default_file() + "\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "ED25519 key fingerprint is " + fingerprint() + ".")) << r.err;
    EXPECT_TRUE(contains(r.err, "--accept-new-host-key")) << r.err;
    EXPECT_EQ(r.out, "");
    // A refusal must not create the file either, so its existence after the run equals what the
    // pass set up.
    EXPECT_EQ(exists(default_file()), file_exists);
    expect_no_login(server);
  }
  EXPECT_EQ(fixtures::read_file(default_file()), other_host);
}

TEST_F(CliHostKey, AcceptedHostIsKeptWhereOpenSshFindsIt) {
  // HOME has no .ssh folder yet, so the program has to make both the folder and the file; their
  // modes are checked below.
  const CliResult first = run_cli({login(server, {"--accept-new-host-key", "realpath"}), env()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string name = fixtures::known_hosts_name(server);
  // Compared as a whole, so the warning is all that the run may write to stderr.
  EXPECT_EQ(first.err,
            "Warning: Permanently added '" + name + "' (ED25519) to the list of known hosts.\n");
  EXPECT_EQ(fixtures::read_file(default_file()),
            fixtures::known_hosts_line(server, HostKeyType::Ed25519));
  struct stat st {};
  ASSERT_EQ(::stat(home.file(".ssh").c_str(), &st), 0);
  // The mask removes the file-type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(default_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Known now: no warning, no question.
  const CliResult again = run_cli({checked({"realpath"}), env()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "");

  // ssh-keygen -F looks the name up as OpenSSH does and exits with an error if it finds no entry,
  // so this checks the form of the stored name, port included.
  const auto found =
      fixtures::run_command({"/usr/bin/ssh-keygen", "-F", name, "-f", default_file()});
  EXPECT_EQ(found.exit_code, 0) << found.output;
  EXPECT_TRUE(contains(found.output, name)) << found.output;
  // With both the user's configuration and the global known_hosts file set to /dev/null, only the
  // file written above can vouch for the host. Strict checking and batch mode turn an unknown key
  // into a failure instead of a question.
  const auto ssh = fixtures::run_command(
      {"/usr/bin/ssh", "-F", "/dev/null", "-o", "StrictHostKeyChecking=yes", "-o",
       "UserKnownHostsFile=" + default_file(), "-o", "GlobalKnownHostsFile=/dev/null", "-o",
       "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", server.key_ed25519(), "-p",
       std::to_string(server.port()), server.user() + "@" + server.host(), "true"});
  EXPECT_EQ(ssh.exit_code, 0) << ssh.output;
}

TEST_F(CliHostKey, YesAtTheTerminalStoresTheKeyShown) {
  CliTerminal t(checked({"realpath"}), env());
  ASSERT_TRUE(t.wait_for_screen(kQuestion, 1, kWait)) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "The authenticity of host '" +
                                       fixtures::known_hosts_name(server) +
                                       "' can't be established."))
      << t.screen();
  EXPECT_TRUE(contains(t.screen(), "ED25519 key fingerprint is " + fingerprint() + "."))
      << t.screen();
  // An answer that is neither yes, no nor the fingerprint is asked for again; it counts neither as
  // consent nor as a refusal.
  t.type("maybe\n");
  ASSERT_TRUE(t.wait_for_screen("Please type 'yes', 'no' or the fingerprint: ", 1, kWait))
      << t.screen();
  t.type("yes\n");
  EXPECT_EQ(t.wait(kWait), 0) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "Permanently added")) << t.screen();
  EXPECT_EQ(fixtures::read_file(default_file()),
            fixtures::known_hosts_line(server, HostKeyType::Ed25519));
}

TEST_F(CliHostKey, TheFingerprintItselfIsAYesAndNoLeavesTheFileAlone) {
  {
    // The inner block ends this terminal before the next one starts. Because "no" stores nothing,
    // the second run finds the host still unknown and asks again.
    CliTerminal t(checked({"realpath"}), env());
    ASSERT_TRUE(t.wait_for_screen(kQuestion, 1, kWait)) << t.screen();
    t.type("no\n");
    EXPECT_EQ(t.wait(kWait), 1) << t.screen();
    EXPECT_TRUE(contains(t.screen(), "Host key verification failed.")) << t.screen();
    EXPECT_FALSE(exists(default_file()));
    // This has to come before the second run, which logs in to the same server and would put
    // "publickey" into its log.
    expect_no_login(server);
  }
  CliTerminal t(checked({"realpath"}), env());
  ASSERT_TRUE(t.wait_for_screen(kQuestion, 1, kWait)) << t.screen();
  t.type(fingerprint() + "\n");
  EXPECT_EQ(t.wait(kWait), 0) << t.screen();
  EXPECT_EQ(fixtures::read_file(default_file()),
            fixtures::known_hosts_line(server, HostKeyType::Ed25519));
}

// A changed key is refused loudly, naming the file and the line to remove, also for a hashed
// entry, and --accept-new-host-key does not paper over it.
TEST_F(CliHostKey, ChangedKeyNamesTheLineToRemove) {
  TempDir dir;
  const std::string file = dir.file("known_hosts");
  // The file is written anew in each pass, so the hashed names of one pass do not carry over into
  // another.
  for (bool hashed : {false, true}) {
    fixtures::write_file(
        file,
        "# first line\n" + fixtures::known_hosts_line(server, HostKeyType::Rsa) + changed_entry());
    if (hashed) fixtures::hash_known_hosts_file(file);
    // Read after the hashing, which rewrites the names, so that the later comparison sees only
    // what the program itself did.
    const std::string before = fixtures::read_file(file);
    const CliResult r = run_cli(
        {login(server, {"--known-hosts", file, "--accept-new-host-key", "realpath"}), env()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "REMOTE HOST IDENTIFICATION HAS CHANGED")) << r.err;
    EXPECT_TRUE(contains(r.err, "Offending ED25519 key in " + file + ":3\n")) << r.err;
    EXPECT_TRUE(contains(
        r.err, "ssh-keygen -f '" + file + "' -R '" + fixtures::known_hosts_name(server) + "'"))
        << r.err;
    EXPECT_TRUE(
        contains(r.err, "tarnwick-sftp: host key of 127.0.0.1:" + std::to_string(server.port()) +
                            " has changed: it does not match " + file + "\n"))
        << r.err;
    EXPECT_EQ(fixtures::read_file(file), before);
    expect_no_login(server);
  }
}

TEST_F(CliHostKey, InsecureOptionSkipsTheCheckWithAWarning) {
  const CliResult r =
      run_cli({login(server, {"--insecure-accept-any-host-key", "realpath"}), env()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("tarnwick-sftp: warning: the server's host key is not checked"))
      << r.err;
  EXPECT_FALSE(exists(default_file()));

  // Skipping the check and naming a file to check against contradict each other. The exit code is
  // 2, where a failed host-key check gives 1.
  const CliResult both =
      run_cli({login(server, {"--insecure-accept-any-host-key", "--known-hosts", "/x", "realpath"}),
               env()});
  EXPECT_EQ(both.exit_code, 2) << both.err;
}

// A pinned fingerprint is a check of its own: no file is read or made for it.
TEST_F(CliHostKey, PinnedFingerprintNeedsNoKnownHostsFile) {
  const CliResult r = run_cli({login(server, {"--fingerprint", fingerprint(), "realpath"}), env()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Looks for the folder and not just the file, so a ~/.ssh created and left empty would fail the
  // test too.
  EXPECT_FALSE(exists(home.file(".ssh")));
}

TEST_F(CliHostKey, InfoShowsTheKeyTypeAndBothFingerprints) {
  TempDir dir;
  const std::string file = dir.file("known_hosts");
  fixtures::write_file(file, fixtures::known_hosts_line(server, HostKeyType::Ed25519));
  const CliResult r = run_cli({login(server, {"--known-hosts", file, "info"}), env()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The labels are padded so that the values start in the same column; a longer label would change
  // all three texts.
  EXPECT_TRUE(contains(r.out, "host key          ssh-ed25519\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "fingerprint       " + fingerprint() + "\n")) << r.out;
  EXPECT_TRUE(contains(
      r.out, "fingerprint sha1  " + server.host_key_sha1_fingerprint(HostKeyType::Ed25519) + "\n"))
      << r.out;
}

// StrictHostKeyChecking (with UserKnownHostsFile) from ~/.ssh/config, run at a terminal so that
// a question would show.
struct StrictCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* label;
  const char* value;                 // of StrictHostKeyChecking
  std::vector<std::string> options;  // on the command line
  bool key_changed;                  // the file gives the server another key
  bool asks;                         // the question shows (and is answered "no")
  int exit_code;
  bool stored;        // the server's key is added to the file
  const char* shows;  // on the screen
};

class CliStrictHostKeyChecking : public CliHostKey,
                                 public testing::WithParamInterface<StrictCase> {};

TEST_P(CliStrictHostKeyChecking, DecidesForANewHostButNeverForAChangedKey) {
  const StrictCase& c = GetParam();
  ::mkdir(home.file(".ssh").c_str(), 0700);
  // The config names the known_hosts file with "~", so the cases also need that to resolve against
  // the HOME given to the program.
  fixtures::write_file(home.file(".ssh/config"), std::string("Host *\n  StrictHostKeyChecking ") +
                                                     c.value +
                                                     "\n  UserKnownHostsFile ~/.ssh/known_hosts\n");
  if (c.key_changed) fixtures::write_file(default_file(), changed_entry());
  const std::string before = c.key_changed ? changed_entry() : "";

  CliTerminal t(checked(cli_test::concat(c.options, {"realpath"})), env());
  // Without an answer the program would sit at the question until the wait below runs out.
  if (c.asks) {
    ASSERT_TRUE(t.wait_for_screen(kQuestion, 1, kWait)) << t.screen();
    t.type("no\n");
  }
  EXPECT_EQ(t.wait(kWait), c.exit_code) << t.screen();
  // Checked after the program has ended, so a question that shows up late is caught as well.
  EXPECT_EQ(contains(t.screen(), kQuestion), c.asks) << t.screen();
  EXPECT_TRUE(contains(t.screen(), c.shows)) << t.screen();
  const std::string after = exists(default_file()) ? fixtures::read_file(default_file()) : "";
  // A stored key is appended and what was there stays. A missing file counts as empty text, so for
  // a new host the result is either "" or exactly the server's line.
  EXPECT_EQ(after,
            before + (c.stored ? fixtures::known_hosts_line(server, HostKeyType::Ed25519) : ""));
  if (c.exit_code != 0) expect_no_login(server);
}

// NoAddsWithoutAsking, for example, starts without a file, shows no question, exits with 0 and
// leaves one line. InsecureOptionWinsOverTheConfig is the one case that succeeds and stores
// nothing, because an unchecked key must not become a known one.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliStrictHostKeyChecking,
    testing::Values(
        StrictCase{"YesRefusesWithoutAsking",
                   "yes",
                   {},
                   false,
                   false,
                   1,
                   false,
                   "--accept-new-host-key to add it"},
        StrictCase{"AcceptNewAddsWithoutAsking",
                   "accept-new",
                   {},
                   false,
                   false,
                   0,
                   true,
                   "Permanently added"},
        StrictCase{"NoAddsWithoutAsking", "no", {}, false, false, 0, true, "Permanently added"},
        StrictCase{"NoStillRefusesAChangedKey",
                   "no",
                   {},
                   true,
                   false,
                   1,
                   false,
                   "REMOTE HOST IDENTIFICATION HAS CHANGED"},
        StrictCase{"AskAsks", "ask", {}, false, true, 1, false, "Host key verification failed."},
        StrictCase{"AcceptOptionWinsOverYes",
                   "yes",
                   {"--accept-new-host-key"},
                   false,
                   false,
                   0,
                   true,
                   "Permanently added"},
        StrictCase{"InsecureOptionWinsOverTheConfig",
                   "yes",
                   {"--insecure-accept-any-host-key"},
                   false,
                   false,
                   0,
                   false,
                   "host key is not checked"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
