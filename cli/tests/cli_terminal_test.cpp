// Ctrl-C typed at a terminal: the program ends with 130, as a shell expects of an interrupted
// command, both in the middle of a transfer and while the connection still waits for a server.
#include "cli_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_util.h"
#include "fixtures/servers.h"

namespace {

using cli_test::CliTerminal;
using cli_test::concat;
using cli_test::key_login;
using fixtures::SshdServer;
using fixtures::TempDir;
namespace fs = std::filesystem;
using std::chrono::seconds;

// Shells report a command ended by a signal as 128 plus the signal number, and SIGINT is 2.
constexpr int kExitInterrupted = 130;

TEST(CliTerminalInterrupt, MidTransferCancelsAndExits130) {
  constexpr std::uintmax_t kSourceSize = 4ull << 30;  // sparse: far longer than the test needs
  // Once 1 MiB has arrived the transfer is surely running, so the interrupt does not fall into the
  // login.
  constexpr std::uintmax_t kStartedBytes = 1 << 20;
  SshdServer server;
  TempDir dir;
  const std::string source = dir.file("huge.bin");
  const std::string destination = dir.file("copy.bin");
  fixtures::write_file(source, "");
  fs::resize_file(source, kSourceSize);

  CliTerminal terminal(concat(key_login(server), {"download", source, destination}));
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(destination, ec) && fs::file_size(destination, ec) > kStartedBytes))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(fs::file_size(destination, ec), kStartedBytes) << terminal.screen();
  terminal.type_interrupt();

  // wait gives -1 for a child killed by a signal, so 130 means that the program caught the
  // interrupt and exited by itself.
  EXPECT_EQ(terminal.wait(seconds(60)), kExitInterrupted) << terminal.screen();
  EXPECT_NE(terminal.screen().find("tarnwick-sftp: transfer cancelled"), std::string::npos)
      << terminal.screen();
  // This run has no -a, so the partial file must be removed, where a run with -a keeps it.
  EXPECT_FALSE(fs::exists(destination)) << "the partial download was left behind";
}

// The server accepts the connection and never answers: without the interrupt the connect would
// wait for its whole time-out (60 s here).
TEST(CliTerminalInterrupt, WhileConnectingQuitsAtOnce) {
  fixtures::SilentListener listener;
  TempDir dir;
  // The login never gets as far as using a key, so the text of the file does not matter.
  fixtures::write_file(dir.file("key"), "never read");
  CliTerminal terminal({"--timeout-ms", "60000", "-i", dir.file("key"),
                        "127.0.0.1:" + std::to_string(listener.port()), "list"});
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  // The interrupt must come while the program waits for the server's answer. Typed before the
  // connection is accepted, it could hit the program during its start.
  while (listener.accepted() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(listener.accepted(), 1);
  const auto typed = std::chrono::steady_clock::now();
  terminal.type_interrupt();
  EXPECT_EQ(terminal.wait(seconds(10)), kExitInterrupted) << terminal.screen();
  // Five seconds is far below the 60-second time-out, so a program that merely ran into the
  // time-out cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - typed, seconds(5));
  EXPECT_NE(terminal.screen().find("tarnwick-sftp: interrupted"), std::string::npos)
      << terminal.screen();
}

// As with OpenSSH, a refused password is asked for again, three attempts in all.
class CliTerminalPassword : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so refused attempts in one test do not count in
  // the other.
  fixtures::ScriptServer server;
  // No password and no key are given here, so the program has to ask at the terminal.
  std::vector<std::string> login() const {
    return concat(cli_test::trust(server), {"-P", std::to_string(server.port()),
                                            server.user() + "@" + server.host(), "realpath"});
  }
  static constexpr const char* kPrompt = "Password for ";
  static constexpr const char* kRetry = "Permission denied, please try again.";
};

TEST_F(CliTerminalPassword, ThirdAttemptMayStillSucceed) {
  CliTerminal terminal(login());
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Old prompts stay on the screen, so waiting for the text alone would succeed at once on the
    // second round. Waiting for attempt number 2 to appear makes sure that each password answers
    // its own prompt.
    ASSERT_TRUE(terminal.wait_for_screen(kPrompt, attempt, seconds(30))) << terminal.screen();
    terminal.type("wrong\n");
  }
  ASSERT_TRUE(terminal.wait_for_screen(kPrompt, 3, seconds(30))) << terminal.screen();
  terminal.type(server.password() + "\n");
  EXPECT_EQ(terminal.wait(seconds(30)), 0) << terminal.screen();
  // Two wrong passwords give two retry messages; the third, correct one adds none.
  EXPECT_TRUE(terminal.wait_for_screen(kRetry, 2, seconds(1))) << terminal.screen();
  // The terminal turns each "\n" into "\r\n", so this finds a line holding only "/", the answer to
  // realpath.
  EXPECT_NE(terminal.screen().find("\r\n/\r\n"), std::string::npos) << terminal.screen();
}

TEST_F(CliTerminalPassword, ThreeRefusalsEndTheRun) {
  CliTerminal terminal(login());
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(terminal.wait_for_screen(kPrompt, attempt, seconds(30))) << terminal.screen();
    terminal.type("wrong\n");
  }
  EXPECT_EQ(terminal.wait(seconds(30)), 1) << terminal.screen();
  // The program has ended and can ask nothing more, so there is no need to wait for a fourth
  // prompt.
  EXPECT_FALSE(terminal.wait_for_screen(kPrompt, 4, std::chrono::milliseconds(0)));
  EXPECT_NE(terminal.screen().find("tarnwick-sftp: authentication failed for user 'tester' "
                                   "(password)"),
            std::string::npos)
      << terminal.screen();
}

// Text the server chose reaches the screen only through the terminal filter: no escape or
// C1 control sequence, no bidirectional control, wherever the program shows it.
TEST(CliTerminalServerText, ReachesTheScreenFiltered) {
  fixtures::ScriptServer server(fixtures::ScriptMode::HostileTree);
  TempDir local;
  const std::string root = server.root();
  fs::create_directories(root + "/e");
  // The name carries a sequence that sets a terminal's window title, from the escape character to
  // the closing bell.
  fixtures::write_file(root + "/e/f\x1b]0;owned\x07", "refused by the server");
  fs::create_directories(root + "/s");
  // The link points to nothing, and its name holds the sequence that clears the screen. The
  // download counts it as skipped.
  fs::create_symlink("nowhere", root + "/s/l\x1b[2J");
  fs::create_directories(root + "/c");
  // The literals are split because a hex escape takes in every hex digit that follows: without the
  // break, the 31 of "31m" and the first e of "evil" would belong to the escape.
  for (const char* name : {"\xc2\x9b"
                           "31m",
                           "\xe2\x80\xae"
                           "evil",
                           "\xe2\x81\xa6"
                           "iso",
                           "\xe2\x80\x8f"
                           "mark"})
    fixtures::write_file(root + "/c/" + name, "");

  struct Case {
    std::vector<std::string> command;
    int exit_code;
    std::string shown;  // the server's text as the screen shows it
  };
  const std::vector<Case> cases = {
      {{"realpath"}, 0, "/?]0;owned??[2J?31m?evil"},
      {{"download", "-r", "/e", local.path()}, 1, "cannot open remote file '/e/f?]0;owned?'"},
      {{"download", "-r", "/s", local.path()}, 0, "downloaded 0 files (0 B), skipped 1"},
      {{"list", "/c"}, 0, "?31m"},
      {{"download", "-r", "/c", local.path()}, 0, "downloaded 4 files (0 B)"},
      {{"list", "--json", "/c"}, 0, R"("name":"\u009b31m")"},
  };
  // These are the raw bytes. The harmless remainder, such as "]0;owned", may stay visible.
  const std::vector<std::string> forbidden = {
      "\x1b]", "\x1b[2J", "\x07", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x80\x8f"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.front() + " " + c.command.back());
    // The password comes through the environment, so no prompt appears and each command runs
    // without typing.
    CliTerminal terminal(
        concat(concat(cli_test::trust(server),
                      {"-P", std::to_string(server.port()), server.user() + "@" + server.host()}),
               c.command),
        {{"TARNWICK_PASSWORD", server.password()}});
    EXPECT_EQ(terminal.wait(seconds(30)), c.exit_code) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    // The failure message prints the screen through PrintToString, which escapes control bytes so
    // that they do not act on the terminal of the person running the tests.
    for (const std::string& sequence : forbidden)
      EXPECT_EQ(screen.find(sequence), std::string::npos) << testing::PrintToString(screen);
  }
}

}  // namespace
