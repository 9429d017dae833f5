// The known_hosts file as a hostile or unlucky place: a FIFO, a device, a folder or a huge file
// named as one fails the connect at once; and a new entry that does not fit on the disk leaves the
// file exactly as it was, so the next connect does not read a cut entry as a changed key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/host_keys.h"
#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::HostKeyType;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::json;
using library_support::last_error;
using library_support::log_lines;

constexpr int kTimeoutMs = 2000;
// Far beyond any wait of the connect; a test waits it out at most once per case, all within
// ctest's minute.
constexpr auto kHangGuard = std::chrono::seconds(10);
constexpr off_t kLargestKnownHostsFile = 64 * 1024 * 1024;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs the connect on its own thread. One still running after kHangGuard is a failure; a FIFO at
// fifo is then opened for writing, which lets a stuck open go, so the test ends.
int guarded_connect(const json& config, const std::string& fifo) {
  auto result = std::make_shared<std::atomic<int>>(-2);
  std::thread connect(
      [text = config.dump(), result] { result->store(sftp_client_connect(text.c_str())); });
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (result->load() == -2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (result->load() == -2) {
    ADD_FAILURE() << "the connect still ran after " << kHangGuard.count() << " s";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // A connect that spins cannot be let go: it is left to end with the process.
    connect.detach();
    return result->load();
  }
  connect.join();
  return result->load();
}

struct HostileKnownHosts {
  const char* label;
  std::function<void(const std::string& file)> make;
};

TEST(KnownHostsFile, ThatIsNoRegularFileOfBoundedSizeFailsAtOnce) {
  SshdServer server(HostKeyType::Ed25519);
  const HostileKnownHosts cases[] = {
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a link to /dev/zero",
       [](const std::string& f) { ASSERT_EQ(::symlink("/dev/zero", f.c_str()), 0); }},
      {"a folder", [](const std::string& f) { ASSERT_EQ(::mkdir(f.c_str(), 0700), 0); }},
      {"a file larger than any known_hosts file",
       [](const std::string& f) {
         // Sparse: it costs no disk.
         const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::ftruncate(fd, kLargestKnownHostsFile + 1), 0);
         ::close(fd);
       }},
  };
  for (const HostileKnownHosts& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string file = dir.file("known_hosts");
    c.make(file);
    json config = library_support::with_timeout(
        ConfigJson::sshd_key_config(server, server.key_ed25519()), kTimeoutMs);
    config["known_hosts"] = file;
    config["accept_new_host_key"] = true;
    sftp_client_clear_log();
    EXPECT_EQ(guarded_connect(config, file), -1);
    EXPECT_EQ(last_error(), "cannot read known_hosts file '" + file + "'");
    EXPECT_EQ(log_lines(), json::array());
    EXPECT_EQ(sftp_client_is_connected(), 0);
  }
}

// Lowers this process's file-size limit for its scope, with SIGXFSZ ignored: a write past the
// limit is then cut short, or fails with EFBIG, as on a full disk, instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(off_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

struct FullDisk {
  const char* label;
  bool file_exists;
  std::string content;  // of the existing file
  off_t room;           // bytes the new entry may take before the write is cut
};

TEST(KnownHostsFile, AnEntryThatDoesNotFitLeavesTheFileAsItWas) {
  SshdServer server(HostKeyType::Ed25519);
  const std::string other_host =
      "example.org " + fixtures::host_key_entry(server, HostKeyType::Rsa);
  const FullDisk cases[] = {
      {"part of the line fits", true, "# hosts\n" + other_host + "\n", 20},
      {"part of the line and its leading newline fit", true, other_host, 1},
      {"nothing fits", true, "# hosts\n", 0},
      {"a new file takes part of the line", false, "", 20},
  };
  const std::string port = std::to_string(server.port());
  for (const FullDisk& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string file = dir.file("known_hosts");
    if (c.file_exists) fixtures::write_file(file, c.content);
    json config = ConfigJson::sshd_key_config(server, server.key_ed25519());
    config["known_hosts"] = file;
    config["accept_new_host_key"] = true;
    {
      const FileSizeLimit limit(static_cast<off_t>(c.content.size()) + c.room);
      EXPECT_EQ(library_support::connect(config), -1);
    }
    EXPECT_EQ(last_error(),
              "cannot add host 127.0.0.1:" + port + " to known_hosts file '" + file + "'");
    if (c.file_exists) {
      EXPECT_EQ(fixtures::read_file(file), c.content);
    } else {
      EXPECT_FALSE(exists(file));
    }

    // The host is still unknown, not changed; with room on the disk it is then added whole.
    json checked = config;
    checked.erase("accept_new_host_key");
    EXPECT_EQ(library_support::connect(checked), -1);
    EXPECT_EQ(last_error(), "host 127.0.0.1:" + port + " is not in " + file);
    ASSERT_EQ(library_support::connect(config), 0) << last_error();
    const std::string separator = c.content.empty() || c.content.back() == '\n' ? "" : "\n";
    EXPECT_EQ(fixtures::read_file(file),
              c.content + separator + fixtures::known_hosts_line(server, HostKeyType::Ed25519));
    sftp_client_disconnect();
  }
}

}  // namespace
