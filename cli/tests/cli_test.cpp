// End-to-end tests of the tarnwick-sftp binary against throwaway servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/servers.h"

namespace {

using cli_test::CliLaunch;
using cli_test::CliProcess;
using cli_test::CliResult;
using cli_test::concat;
using cli_test::kErrorPrefix;
using cli_test::key_login;
using cli_test::kUsageHint;
using cli_test::lines_of;
using cli_test::run_cli;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// Gives the connection options but no password: callers put that in TARNWICK_PASSWORD for the
// child, or leave it out on purpose to see the program refuse.
std::vector<std::string> password_login(const ScriptServer& server) {
  return concat(
      {"--host", server.host(), "--port", std::to_string(server.port()), "--user", server.user()},
      cli_test::trust(server));
}

// The seed is fixed, so each run moves the same bytes and a failed comparison can be repeated.
// Every byte is the low eight bits of one 64-bit draw.
std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(20241222);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// Masks off the file type and keeps the permission, setuid, setgid and sticky bits, so a regular
// file with st_mode 0100640 gives 0640 and compares directly with a case's mode. st starts zeroed
// so that a path that cannot be read does not yield stray bits.
unsigned permissions_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Formats in the time zone of the test process, which has to be the zone the child prints in for
// the table check to hold. Seconds are dropped: 1700000000 is 22:13:20 on 2023-11-14 in UTC and
// becomes "2023-11-14 22:13" there.
std::string local_minute(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// ---- listings -------------------------------------------------------------------------------

struct ListingCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits or underscores.
  const char* label;
  const char* command;
  // When false, no server is started and no login options are passed, so the command has to work
  // without any connection.
  bool needs_server;
};

class CliListing : public testing::TestWithParam<ListingCase> {};

// The same folder seen through "list" (over SFTP) and "lls" (local): a table, then raw JSON.
TEST_P(CliListing, PrintsTableThenJson) {
  // A fixed time lets the table's text and the JSON number be compared exactly instead of against
  // the moment the test ran.
  constexpr std::int64_t kMtime = 1700000000;
  TempDir dir;
  fixtures::write_file(dir.file("a.txt"), "hello");
  fixtures::write_file(dir.file("with space.bin"), std::string(1234, 'x'));
  fs::create_directory(dir.file("sub"));
  // Set outright because a new file's mode depends on the umask, while the checks below expect
  // exactly "-rw-r--r--".
  fs::permissions(dir.file("a.txt"), fs::perms(0644));
  // Access time, then modification time. Just a.txt is pinned; the times of the other entries are
  // checked for their format alone.
  const utimbuf times{kMtime, kMtime};
  ASSERT_EQ(::utime(dir.file("a.txt").c_str(), &times), 0);

  // Optional so that the local case never pays for a server. It is declared at this level because
  // the server must outlive the run below.
  std::optional<SshdServer> server;
  std::vector<std::string> args;
  if (GetParam().needs_server) {
    server.emplace();
    args = key_login(*server);
  }
  // One run carries both commands, split by "--", so its output holds the table first and the JSON
  // after it.
  const CliResult r = run_cli({concat(
      args, {GetParam().command, dir.path(), "--", GetParam().command, "--json", dir.path()})});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  // The JSON listing is a single line and comes last. Once it is parsed and popped, what remains
  // in lines is the table alone.
  const json entries = json::parse(lines.back());
  lines.pop_back();

  // Table: header, then "mode  size  YYYY-MM-DD HH:MM  name" rows sorted by name.
  EXPECT_TRUE(lines.front().starts_with("MODE ")) << lines.front();
  // Captures mode, size, time and name. At least two spaces precede the size, leaving room for
  // right alignment, and the name takes the rest of the line, so "with space.bin" is matched
  // whole.
  const std::regex row(R"(^([-dl][-rwx]{9})  +(\d+)  (\d{4}-\d\d-\d\d \d\d:\d\d)  (.+)$)");
  // A smatch holds iterators into the string it matched, so lines must not be changed or destroyed
  // while rows is in use.
  std::map<std::string, std::smatch> rows;
  std::vector<std::string> names;
  // Starts at 1 to step over the header.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
    names.push_back(m[4]);
    rows[m[4]] = m;
  }
  // The order is std::string's byte order, the same for names outside ASCII.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Has to stop the test on failure: indexing rows with a missing name would insert an empty
  // match. Further rows are allowed and do not fail the test.
  ASSERT_TRUE(rows.count("a.txt") && rows.count("with space.bin") && rows.count("sub")) << r.out;
  EXPECT_EQ(rows["a.txt"][1], "-rw-r--r--");
  EXPECT_EQ(rows["a.txt"][2], "5");
  EXPECT_EQ(rows["a.txt"][3], local_minute(kMtime));
  EXPECT_EQ(rows["with space.bin"][2], "1234");
  // Looks at the type letter alone, since the folder's permission bits depend on the umask.
  EXPECT_EQ(rows["sub"][1].str().front(), 'd');

  ASSERT_TRUE(entries.is_array());
  std::map<std::string, json> by_name;
  // Keyed by name so that the checks below do not depend on the order of the JSON array.
  for (const json& e : entries) by_name[e["name"]] = e;
  ASSERT_TRUE(by_name.count("a.txt") && by_name.count("sub")) << lines.back();
  EXPECT_EQ(by_name["a.txt"]["size"], 5);
  EXPECT_EQ(by_name["a.txt"]["mtime"], kMtime);
  EXPECT_EQ(by_name["a.txt"]["mode"], "-rw-r--r--");
  EXPECT_EQ(by_name["a.txt"]["is_dir"], false);
  EXPECT_EQ(by_name["sub"]["is_dir"], true);
  EXPECT_EQ(by_name["with space.bin"]["size"], 1234);
}

// The labels give names such as Cli/CliListing.PrintsTableThenJson/Remote, which can be used to
// filter a single case.
INSTANTIATE_TEST_SUITE_P(Cli, CliListing,
                         testing::Values(ListingCase{"Remote", "list", true},
                                         ListingCase{"Local", "lls", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- a sequence of management commands, settings from a --config file ------------------------

TEST(CliSession, SequenceFromConfigFileChangesServerAndLogsEachStep) {
  SshdServer server;
  TempDir dir;
  // realpath answers with links resolved, so the expected paths must be resolved too; otherwise
  // the test would fail wherever the temporary folder lies behind a link.
  const std::string d = fs::canonical(dir.path()).string();
  fixtures::write_file(d + "/a.txt", "abc");
  fixtures::write_file(d + "/c.txt", "gone soon");
  const std::string config = dir.file("settings.json");
  fixtures::write_file(config,
                       fixtures::ConfigJson::sshd_key_config(server, server.key_ed25519()).dump());

  // Host, port, user and key are absent from the command line, so a successful login shows they
  // came from the file. The steps build on each other: rename needs the folder made by mkdir,
  // chmod and stat need the renamed file, and rmdir needs the second mkdir.
  const CliResult r = run_cli({{"--known-hosts",
                                fixtures::known_hosts_file(server),
                                "--config",
                                config,
                                "mkdir",
                                d + "/new",
                                "--",
                                "rename",
                                d + "/a.txt",
                                d + "/new/b.txt",
                                "--",
                                "chmod",
                                "600",
                                d + "/new/b.txt",
                                "--",
                                "stat",
                                "--json",
                                d + "/new/b.txt",
                                "--",
                                "realpath",
                                d + "/new/../new",
                                "--",
                                "mkdir",
                                d + "/tmp",
                                "--",
                                "rmdir",
                                d + "/tmp",
                                "--",
                                "delete",
                                d + "/c.txt",
                                "--",
                                "log",
                                "--json"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> lines = lines_of(r.out);
  // Just stat, realpath and log print anything, one line each. The commands that change the server
  // are silent on success.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const json entry = json::parse(lines[0]);
  EXPECT_EQ(entry["name"], d + "/new/b.txt");
  EXPECT_EQ(entry["mode"], "-rw-------");
  EXPECT_EQ(entry["size"], 3);
  // The argument was "new/../new", so the answer shows the path was resolved and not echoed.
  EXPECT_EQ(lines[1], d + "/new");

  // Keeps the text of each log entry and ignores its other fields, so those can vary between runs.
  std::vector<std::string> log;
  for (const json& e : json::parse(lines[2])) log.push_back(e["line"]);
  // stat and realpath ran as well but leave no log line. HOME must be set and name an existing
  // folder, since the home shown at login is compared with its resolved form.
  const std::vector<std::string> expected = {
      "CONNECTED " + server.user() + "@127.0.0.1:" + std::to_string(server.port()) +
          " (publickey) home=" + fs::canonical(getenv("HOME")).string(),
      "MKDIR " + d + "/new",
      "RENAME " + d + "/a.txt -> " + d + "/new/b.txt",
      "CHMOD 600 " + d + "/new/b.txt",
      "MKDIR " + d + "/tmp",
      "RMDIR " + d + "/tmp",
      "DELETE " + d + "/c.txt",
  };
  // Comparing whole vectors also catches a wrong order, a repeated step or an extra line.
  EXPECT_EQ(log, expected);

  // The server works on this machine's own file system, so the results are read straight from disk
  // and not through the program that is being tested.
  EXPECT_EQ(fixtures::read_file(d + "/new/b.txt"), "abc");
  EXPECT_EQ(permissions_of(d + "/new/b.txt"), 0600u);
  EXPECT_FALSE(fs::exists(d + "/a.txt"));
  EXPECT_FALSE(fs::exists(d + "/c.txt"));
  EXPECT_FALSE(fs::exists(d + "/tmp"));
}

// ---- transfers ------------------------------------------------------------------------------

struct RoundTripCase {
  const char* label;
  // Placed between the command word and its paths, so they apply to that one command and not to
  // the others in the same run.
  std::vector<std::string> upload_options;
  std::vector<std::string> download_options;
  // The mode the uploaded file must end up with: 0644 when no mode is asked for, or 0640 for
  // "--mode 640".
  unsigned remote_mode;
};

class CliTransfer : public testing::TestWithParam<RoundTripCase> {};

TEST_P(CliTransfer, UploadThenDownloadKeepsEveryByte) {
  // Not a multiple of the library's block size, so the last block is a short one.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 123;
  SshdServer server;
  TempDir source, remote, here, folder;
  const std::string data = random_bytes(kSize);
  fixtures::write_file(source.file("data.bin"), data);

  // Upload into a remote folder; download once naming no local file (it lands in the current
  // folder) and once into a local folder: all three keep the source's name.
  std::vector<std::string> args = concat(key_login(server), {"upload"});
  // The words must keep this order: command, its options, its paths, then "--" before the next
  // command. Three transfers thus share one process and one login.
  args = concat(args, GetParam().upload_options);
  args = concat(args, {source.file("data.bin"), remote.path(), "--", "download"});
  args = concat(args, GetParam().download_options);
  args = concat(args, {remote.file("data.bin"), "--", "download"});
  args = concat(args, GetParam().download_options);
  args = concat(args, {remote.file("data.bin"), folder.path()});
  // The launch takes the arguments, extra environment variables and the working folder. The last
  // is what sends the download without a local name into here.
  const CliResult r = run_cli({args, {}, here.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(fixtures::read_file(remote.file("data.bin")) == data);
  EXPECT_TRUE(fixtures::read_file(here.file("data.bin")) == data);
  EXPECT_TRUE(fixtures::read_file(folder.file("data.bin")) == data);
  EXPECT_EQ(permissions_of(remote.file("data.bin")), GetParam().remote_mode);
  // Progress goes to stderr (not a terminal here) and each transfer closes with a summary line.
  std::vector<std::string> summaries;
  // 3,145,851 bytes are 3.0001 MiB, shown as 3.0. Matching on that part of the text skips other
  // progress output; a new kSize needs a new figure here.
  for (const std::string& line : lines_of(r.err))
    if (line.find(" data.bin: 3.0 MiB in ") != std::string::npos) summaries.push_back(line);
  // One summary per transfer, in command order: the upload first, then both downloads. The count
  // must hold before the elements are indexed.
  ASSERT_EQ(summaries.size(), 3u) << r.err;
  EXPECT_TRUE(summaries[0].starts_with("uploaded ")) << summaries[0];
  EXPECT_TRUE(summaries[1].starts_with("downloaded ")) << summaries[1];
  EXPECT_TRUE(summaries[2].starts_with("downloaded ")) << summaries[2];
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliTransfer,
    testing::Values(RoundTripCase{"Sftp", {}, {}, 0644},
                    RoundTripCase{"ScpWithMode", {"--scp", "--mode", "640"}, {"--scp"}, 0640}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- failures -------------------------------------------------------------------------------

struct FailureCase {
  const char* label;
  std::vector<std::string> command;  // "D" stands for a fresh folder
  std::string message;               // the library's, with "D" likewise
};

class CliFailure : public testing::TestWithParam<FailureCase> {};

// Searching resumes after the inserted path, so a 'D' within the folder's own name is not replaced
// again. With folder "/tmp/D1", "D/missing" becomes "/tmp/D1/missing" and the search goes on
// behind "D1". Since each capital D is replaced, a case must not use that letter for anything
// else.
std::string with_folder(std::string text, const std::string& folder) {
  for (auto at = text.find('D'); at != std::string::npos; at = text.find('D', at + folder.size()))
    text.replace(at, 1, folder);
  return text;
}

TEST_P(CliFailure, ExitsOneWithTheLibraryMessage) {
  SshdServer server;
  TempDir dir;
  std::vector<std::string> args = key_login(server);
  // The same folder goes into the command and, below, into the expected message, so the paths
  // agree although the folder differs from run to run.
  for (const std::string& word : GetParam().command) args.push_back(with_folder(word, dir.path()));
  const CliResult r = run_cli({args});
  EXPECT_EQ(r.exit_code, 1);
  // The whole of stderr is compared, so an extra warning or a usage hint after the message would
  // fail the test too.
  EXPECT_EQ(r.err, kErrorPrefix + with_folder(GetParam().message, dir.path()) + "\n");
  EXPECT_EQ(r.out, "");
}

// The command lines are all well formed, which is why they exit with 1 and not 2. Nothing creates
// D/missing, and as the server shares the local file system, one folder serves the remote cases as
// well as the local ones.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliFailure,
    testing::Values(FailureCase{"Stat",
                                {"stat", "D/missing"},
                                "cannot stat 'D/missing': No such file or directory"},
                    // The reason replaces the library's guess in parentheses.
                    FailureCase{"Rmdir",
                                {"rmdir", "D/missing"},
                                "cannot remove directory 'D/missing': No such file or directory"},
                    // "/" exists (and rmdir of it always fails), so the library's guess stays.
                    FailureCase{"RmdirOfAnExistingFolder",
                                {"rmdir", "/"},
                                "cannot remove directory '/': Failure"},
                    FailureCase{"DeleteInAMissingFolder",
                                {"delete", "D/no/file"},
                                "cannot delete 'D/no/file': No such file or directory"},
                    FailureCase{"Chmod",
                                {"chmod", "644", "D/missing"},
                                "cannot chmod 'D/missing': No such file or directory"},
                    FailureCase{"Download",
                                {"download", "D/missing", "D/out"},
                                "cannot open remote file 'D/missing': No such file or directory"},
                    FailureCase{"Upload",
                                {"upload", "D/missing", "D/out"},
                                "cannot read local file 'D/missing': No such file or directory"},
                    FailureCase{"LocalList",
                                {"lls", "D/missing"},
                                "cannot list local folder 'D/missing': No such file or directory"}),
    [](const auto& info) { return std::string(info.param.label); });

// The failing stat stands between two mkdir commands: the first folder must exist afterwards, as
// finished steps are not undone, and the second must not, as the rest of the line is dropped.
TEST(CliFailureSequence, StopsAtTheFirstFailingCommand) {
  SshdServer server;
  TempDir dir;
  const CliResult r =
      run_cli({concat(key_login(server), {"mkdir", dir.file("first"), "--", "stat", dir.file("no"),
                                          "--", "mkdir", dir.file("second")})});
  EXPECT_EQ(r.exit_code, 1);
  // The parentheses matter: kErrorPrefix is a plain char pointer, and adding a string literal to
  // it directly would not compile. The inner sum is a std::string first.
  EXPECT_EQ(r.err,
            kErrorPrefix + ("cannot stat '" + dir.file("no") + "': No such file or directory\n"));
  EXPECT_TRUE(fs::is_directory(dir.file("first")));
  EXPECT_FALSE(fs::exists(dir.file("second")));
}

TEST(CliFailureSequence, RefusedConnectionExitsOne) {
  const int port = fixtures::closed_port();
  TempDir dir;
  fixtures::write_file(dir.file("key"), "not read: the connection fails first");
  // No host key option is needed, because the connection is refused before a server could present
  // a key.
  const CliResult r = run_cli({{"--host", "127.0.0.1", "--port", std::to_string(port), "--key",
                                dir.file("key"), "realpath"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kErrorPrefix + ("cannot connect to 127.0.0.1:" + std::to_string(port) + "\n"));
}

// ---- usage ----------------------------------------------------------------------------------

class CliUsage : public testing::TestWithParam<std::vector<std::string>> {};

// Every case names a refusing port: had the program tried to connect, it would exit 1, not 2.
TEST_P(CliUsage, BadCommandLineExitsTwo) {
  std::vector<std::string> args = GetParam();
  // "NOHOST" is a marker for the test itself: it suppresses the connection options and is removed
  // before the launch. The empty case must be tested first, since front() of an empty vector is
  // undefined; it runs with connection options and no command.
  if (args.empty() || args.front() != "NOHOST")
    args = concat({"--host", "127.0.0.1", "--port", std::to_string(fixtures::closed_port()),
                   "--key", "/nonexistent/key"},
                  args);
  else
    args.erase(args.begin());
  const CliResult r = run_cli({args});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  // Just the start and the end of the message are fixed, so the wording between them can change
  // without touching the cases.
  EXPECT_TRUE(r.err.starts_with(kErrorPrefix)) << r.err;
  EXPECT_TRUE(r.err.ends_with(kUsageHint)) << r.err;
  EXPECT_EQ(r.out, "");
}

// Several cases sit just past what is accepted: 9 is not an octal digit, 10000 is one more than
// the highest mode 7777, and "--mode 644" comes without the "--scp" it is paired with in the
// transfer tests. "list -- -- log" has an empty command in the middle, and "list --" has one at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"frobnicate"},
        std::vector<std::string>{"--bogus", "list"},
        std::vector<std::string>{"--port", "0", "list"},
        std::vector<std::string>{"--port", "22x", "list"},
        std::vector<std::string>{"--timeout-ms", "999", "list"}, std::vector<std::string>{"--host"},
        std::vector<std::string>{"list", "a", "b"}, std::vector<std::string>{"rename", "a"},
        std::vector<std::string>{"chmod", "9", "x"}, std::vector<std::string>{"chmod", "u+x", "x"},
        std::vector<std::string>{"list", "--scp"},
        std::vector<std::string>{"upload", "--mode", "644", "a", "b"},
        std::vector<std::string>{"upload", "--scp", "--mode", "10000", "a", "b"},
        std::vector<std::string>{"download", ".."}, std::vector<std::string>{"list", "--"},
        std::vector<std::string>{"list", "--", "--", "log"},
        std::vector<std::string>{"--config", "/nonexistent/settings.json", "list"},
        std::vector<std::string>{"NOHOST", "list"}));

// Runs with neither host nor command, so help must be handled before those are required.
TEST(CliHelp, PrintsUsageAndExitsZero) {
  const CliResult r = run_cli({{"--help"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: tarnwick-sftp [OPTIONS] [user@]host[:port] COMMAND"))
      << r.out;
  // Both spellings of the options an OpenSSH user reaches for.
  for (const char* option :
       {"-P, --port N", "-i, --key FILE", "-l, --limit KBIT", "-q, --quiet", "-v, --verbose",
        "-r, --recursive", "-F, --ssh-config FILE", "-J, --jump [USER@]HOST[:PORT]",
        "-C, --compress", "-o, --option KEY=VALUE", "--user NAME"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_EQ(r.err, "");
}

// ---- passwords ------------------------------------------------------------------------------

class CliPassword : public testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test sees logins made by another.
  ScriptServer server;
};

TEST_F(CliPassword, IsNeverTakenFromTheCommandLine) {
  // Covers both ways to attach a value to a long option: as the next word and after "=".
  for (const std::vector<std::string>& secret :
       {std::vector<std::string>{"--password", server.password()},
        std::vector<std::string>{"--password=" + server.password()}}) {
    // The password is correct and the rest of the line is valid, so the option itself is the sole
    // reason for exit code 2. The message must point to the variable to use instead.
    const CliResult r = run_cli({concat(secret, concat(password_login(server), {"realpath"}))});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("TARNWICK_PASSWORD"), std::string::npos) << r.err;
  }
  // Without the variable and without a terminal to ask on, there is no password at all.
  const CliResult r = run_cli({concat(password_login(server), {"realpath"})});
  // A missing password counts as a usage error, 2, unlike a password the server refuses, which
  // gives 1.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no password: set TARNWICK_PASSWORD"), std::string::npos) << r.err;
}

TEST_F(CliPassword, ComesFromTheEnvironmentOverTheConfigFile) {
  TempDir dir;
  fixtures::write_file(
      dir.file("settings.json"),
      fixtures::ConfigJson::script_password_config(server, "not the password").dump());
  // The file holds a wrong password and the environment the right one, so the login can succeed
  // only if the environment wins. Host, port and user still come from the file.
  const CliResult r =
      run_cli({concat(cli_test::trust(server),
                      {"--config", dir.file("settings.json"), "realpath", "--", "info", "--json"}),
               {{"TARNWICK_PASSWORD", server.password()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  // realpath without an argument prints one line and info the other.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "/");
  const json info = json::parse(lines[1]);
  EXPECT_EQ(info["auth"], "password");
  EXPECT_EQ(info["user"], server.user());
}

TEST_F(CliPassword, RefusedLoginNamesTheUserExactly) {
  // Quote and backslash reach the library intact through the configuration's JSON escaping.
  struct Case {
    std::string user, password;
  };
  // The first case pairs a valid user with a wrong password, the second an unknown user with the
  // valid password. Both must end in the same form of message.
  for (const Case& c : {Case{server.user(), "wrong"}, Case{"we\"ird\\user", server.password()}}) {
    const CliResult r = run_cli({concat(cli_test::trust(server), {"--host", server.host(), "--port",
                                                                  std::to_string(server.port()),
                                                                  "--user", c.user, "realpath"}),
                                 {{"TARNWICK_PASSWORD", c.password}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              kErrorPrefix + ("authentication failed for user '" + c.user + "' (password)\n"));
  }
}

// ---- Ctrl-C ---------------------------------------------------------------------------------

struct CancelCase {
  const char* label;
  // Chooses the command and with it which side holds the copy. Source and destination share one
  // local folder either way, as the server serves this file system.
  bool download;
};

class CliCancel : public testing::TestWithParam<CancelCase> {};

// A sparse source of 4 GiB keeps the transfer running far longer than the test needs.
TEST_P(CliCancel, InterruptCancelsTheTransferAndExits130) {
  // The ull suffix is needed: 4 << 30 does not fit a 32-bit int. The result is 4,294,967,296
  // bytes.
  constexpr std::uintmax_t kSourceSize = 4ull << 30;
  constexpr std::uintmax_t kStartedBytes = 1 << 20;
  SshdServer server;
  TempDir dir;
  const std::string source = dir.file("huge.bin");
  const std::string destination = dir.file("copy.bin");
  // The file has to exist before resize_file can extend it.
  fixtures::write_file(source, "");
  fs::resize_file(source, kSourceSize);

  // Started as a CliProcess and not through run_cli, because the test must act while the program
  // is still running.
  CliProcess child({concat(key_login(server),
                           {GetParam().download ? "download" : "upload", source, destination})});
  // Wait until data flows, so the interrupt lands in the middle of the copy.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  // The exists check has to come first: file_size reports a missing file as the largest uintmax_t,
  // which would look like plenty of data. The error code overloads keep a destination that is not
  // there yet from throwing, and the deadline ends the loop if no data ever flows.
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(destination, ec) && fs::file_size(destination, ec) > kStartedBytes))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(fs::file_size(destination, ec), kStartedBytes) << child.err_so_far();
  child.send_signal(SIGINT);

  const CliResult r = child.wait(std::chrono::seconds(60));
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
  EXPECT_EQ(r.exit_code, 130);
  const std::vector<std::string> err = lines_of(r.err);
  // Guards back() below, which is undefined on an empty vector. Just the last line is compared,
  // since progress output may come before it.
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "tarnwick-sftp: transfer cancelled");
  // The two directions leave different things behind. A cancelled download must remove its partial
  // local file, while a cancelled upload leaves a shorter remote file in place; file_size throws
  // if that one is gone.
  if (GetParam().download)
    EXPECT_FALSE(fs::exists(destination)) << "the partial download was left behind";
  else
    EXPECT_LT(fs::file_size(destination), kSourceSize);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliCancel,
                         testing::Values(CancelCase{"Download", true}, CancelCase{"Upload", false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
