// -a (resume) and -p (preserve) of the tarnwick-sftp binary against sshd on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/servers.h"

namespace {

using cli_test::CliProcess;
using cli_test::CliResult;
using cli_test::concat;
using cli_test::key_login;
using cli_test::lines_of;
using cli_test::run_cli;
using fixtures::SshdServer;
using fixtures::TempDir;
namespace fs = std::filesystem;

// Ctrl-C with -a keeps the partial download and says how to go on; the same command with -a
// then finishes it. A sparse source keeps the first run going long enough to be interrupted.
TEST(CliResume, InterruptKeepsThePartialDownloadAndTheNextRunContinues) {
  constexpr std::uintmax_t kSourceSize = 512ull << 20;
  // At least 1 MiB (1048576 bytes) has to arrive before the interrupt, so that there is a real
  // partial file to resume.
  constexpr std::uintmax_t kStartedBytes = 1 << 20;
  SshdServer server;
  TempDir dir;
  const std::string source = dir.file("big.bin");
  const std::string destination = dir.file("copy.bin");
  fixtures::write_file(source, "");
  // Growing the empty file sets its length without writing the data, so 512 MiB costs next to no
  // time or disk space.
  fs::resize_file(source, kSourceSize);
  const std::vector<std::string> args =
      concat(key_login(server), {"-a", "download", source, destination});

  CliProcess child({args});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  // The size is read only once the file exists, since file_size with an error code reports a
  // missing file as the largest uintmax_t. Running into the deadline is not checked here; the exit
  // code and size checks below show it.
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(destination, ec) && fs::file_size(destination, ec) > kStartedBytes))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  child.send_signal(SIGINT);
  const CliResult first = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(first.exit_code, 130) << first.err;
  const std::vector<std::string> err = lines_of(first.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(),
            "tarnwick-sftp: transfer cancelled; the partial file is kept: run the same command "
            "with -a again to continue");
  // The size has to lie strictly between 1 MiB and 512 MiB, which proves that the interrupt came
  // in mid-transfer. The same number must appear in the RESUME line of the second run.
  const std::uintmax_t kept = fs::file_size(destination, ec);
  EXPECT_GT(kept, kStartedBytes);
  EXPECT_LT(kept, kSourceSize);

  // The added "--" starts a second command in the same run, log, whose output holds the RESUME
  // line looked for below.
  const CliResult second = run_cli({concat(args, {"--", "log"})});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(fs::file_size(destination, ec), kSourceSize);
  EXPECT_NE(
      second.out.find("RESUME " + destination + " at " + std::to_string(kept) + " (tail matches)"),
      std::string::npos)
      << second.out;
}

TEST(CliPreserve, KeepsTimesAndModeBothWays) {
  SshdServer server;
  TempDir dir;
  const std::string source = dir.file("a.txt");
  fixtures::write_file(source, "kept");
  // A file created with the usual umask 022 gets 0644, so 0604 can only come from a copied mode.
  ASSERT_EQ(::chmod(source.c_str(), 0604), 0);
  // The fields are access time, then modification time. They are 3600 seconds apart, so a program
  // that mixes them up fails the check on st_mtime.
  const utimbuf times{981173106, 981176706};
  ASSERT_EQ(::utime(source.c_str(), &times), 0);
  // sshd runs on this machine, so source serves as the local file of the upload and as the remote
  // file of the download.
  const CliResult r =
      run_cli({concat(key_login(server), {"-p", "upload", source, dir.file("up.txt"), "--",
                                          "download", source, dir.file("down.txt")})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* name : {"up.txt", "down.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, times.modtime) << name;
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0604u) << name;
  }
}

// -p is preserve; followed by a number it is taken for ssh's port option, and the hint names -P.
TEST(CliPreserve, AFollowingNumberIsRefusedWithThePortHint) {
  // The option is tried with the number attached, and at the end of a bundle with the number as
  // the next argument.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p22", "host", "list"},
        std::vector<std::string>{"-qp", "22", "host", "list"}}) {
    const CliResult r = run_cli({args});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("unknown option '-p' (the port is -P, as with sftp and scp)"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
