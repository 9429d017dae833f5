// Files the user names on the command line (-i, -F, --config) that are no regular file of a sane
// size: a FIFO, a device, a folder, a huge file. The program names the fault at once instead of
// waiting on the FIFO or reading the device until memory runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/servers.h"

namespace {

using cli_test::CliLaunch;
using cli_test::CliProcess;
using cli_test::CliResult;
using cli_test::kErrorPrefix;
using cli_test::kUsageHint;
using fixtures::TempDir;

// Far beyond what a refusal takes, and well inside ctest's minute: a program still running then
// is killed, and the test fails instead of hanging.
constexpr auto kHangGuard = std::chrono::seconds(20);
constexpr off_t kOneMiB = 1024 * 1024;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

enum class Hostile { Fifo, Device, Folder, Huge };

struct NamedFileCase {
  const char* label;
  const char* option;
  Hostile kind;
  int exit_code;
  // The message, with %s for the path; the usage hint follows it for usage errors.
  const char* message;
};

std::string hostile_path(const TempDir& dir, Hostile kind) {
  switch (kind) {
    case Hostile::Fifo: {
      const std::string fifo = dir.file("named.fifo");
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      return fifo;
    }
    case Hostile::Device:
      return "/dev/zero";
    case Hostile::Folder:
      return dir.path();
    case Hostile::Huge: {
      // Sparse: it costs no disk.
      const std::string huge = dir.file("huge");
      const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_EQ(::ftruncate(fd, kOneMiB + 1), 0);
      ::close(fd);
      return huge;
    }
  }
  return "";
}

std::vector<std::string> arguments(const char* option, const std::string& path) {
  // A port that refuses connections: nothing here may get as far as connecting.
  const std::string server = "127.0.0.1:" + std::to_string(fixtures::closed_port());
  return {option, path, server, "list"};
}

const NamedFileCase kCases[] = {
    {"IdentityFifo", "-i", Hostile::Fifo, kExitFailure,
     "identity file '%s' is not readable: not a regular file"},
    {"IdentityDevice", "-i", Hostile::Device, kExitFailure,
     "identity file '%s' is not readable: not a regular file"},
    {"IdentityFolder", "-i", Hostile::Folder, kExitFailure,
     "identity file '%s' is not readable: not a regular file"},
    {"IdentityHuge", "-i", Hostile::Huge, kExitFailure,
     "identity file '%s' is not readable: larger than 1024 KiB"},
    {"SshConfigFifo", "-F", Hostile::Fifo, kExitUsage,
     "cannot read ssh config file '%s' (not a regular file)"},
    {"SshConfigDevice", "-F", Hostile::Device, kExitUsage,
     "cannot read ssh config file '%s' (not a regular file)"},
    {"SshConfigHuge", "-F", Hostile::Huge, kExitUsage,
     "cannot read ssh config file '%s' (larger than 1024 KiB)"},
    {"ConfigFifo", "--config", Hostile::Fifo, kExitUsage,
     "cannot read config file '%s' (not a regular file)"},
    {"ConfigDevice", "--config", Hostile::Device, kExitUsage,
     "cannot read config file '%s' (not a regular file)"},
    {"ConfigFolder", "--config", Hostile::Folder, kExitUsage,
     "cannot read config file '%s' (not a regular file)"},
};

class CliNamedFile : public testing::TestWithParam<NamedFileCase> {};

TEST_P(CliNamedFile, IsRefusedAtOnceWithItsFault) {
  const NamedFileCase& c = GetParam();
  TempDir dir;
  const std::string path = hostile_path(dir, c.kind);
  CliProcess program(CliLaunch{arguments(c.option, path), {}, ""});
  const CliResult r = program.wait(kHangGuard);
  ASSERT_NE(r.exit_code, -1) << "killed after " << kHangGuard.count() << " s; said: " << r.err;
  EXPECT_EQ(r.exit_code, c.exit_code);
  char message[1024];
  std::snprintf(message, sizeof message, c.message, path.c_str());
  EXPECT_EQ(r.err, kErrorPrefix + std::string(message) + "\n" +
                       (c.exit_code == kExitUsage ? kUsageHint : ""));
}

INSTANTIATE_TEST_SUITE_P(Files, CliNamedFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NamedFileCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
