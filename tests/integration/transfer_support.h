// Small helpers the transfer tests share: connecting with short time-outs, file contents made and
// compared by hash, and the JSON views of the progress record and the log.
#ifndef TARNWICK_TESTS_INTEGRATION_TRANSFER_SUPPORT_H
#define TARNWICK_TESTS_INTEGRATION_TRANSFER_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fixtures/servers.h"
#include "fs_support.h"
#include "library_support.h"
#include "sftpclient.h"

namespace transfer_support {

using fs_support::exists;
using library_support::json;
using library_support::last_error;
using library_support::log_lines;
using library_support::with_timeout;

// Short, so that fault tests end quickly; long enough for a loaded machine to answer.
inline constexpr int kTimeoutMs = 2500;
inline constexpr int32_t kBlock = 32768;

// The account's shell runs scp on the server. Started by sshd, bash would read the account's
// interactive start-up files, which on a developer machine may run anything (here a tool that
// can wait a minute on a lock that a killed shell left behind). With SHLVL preset bash counts
// itself as nested and skips them, so the tests do not depend on the machine's dotfiles.
inline fixtures::SshdOptions plain_shell() {
  return fixtures::SshdOptions{fixtures::HostKeyType::All, {"SetEnv SHLVL=1"}};
}

// The key login to sshd, and the password login to the scripted server.
inline json config_for(const fixtures::SshdServer& server, int timeout_ms) {
  return with_timeout(fixtures::ConfigJson::sshd_key_config(server, server.key_ed25519()),
                      timeout_ms);
}
inline json config_for(const fixtures::ScriptServer& server, int timeout_ms) {
  return with_timeout(fixtures::ConfigJson::script_password_config(server), timeout_ms);
}

template <typename Server>
int connect_to(const Server& server) {
  return library_support::connect(config_for(server, kTimeoutMs));
}

// Reproducible bytes that differ from block to block, so a misplaced block shows in the hash.
inline std::string pattern(std::size_t size, uint64_t seed = 0x9E3779B97F4A7C15ull) {
  std::string out(size, '\0');
  uint64_t x = seed | 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 56);
  }
  return out;
}

// Size and FNV-1a hash: equal for equal contents, and short in a failure message.
inline std::string digest(const std::string& content) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : content) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return std::to_string(content.size()) + ":" + std::to_string(h);
}

inline std::string file_digest(const std::string& path) {
  return digest(fixtures::read_file(path));
}

inline int64_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

inline json progress() { return json::parse(sftp_transfer_progress()); }

// The two protocols a file travels by, for the tests of what both do alike.
struct Protocol {
  const char* name;        // names the test case
  const char* log_prefix;  // ahead of each of the transfer's log lines
  int32_t (*download)(const char* remote_path, const char* local_path);
  int32_t (*upload)(const char* local_path, const char* remote_path);  // SCP: the default mode
};

inline constexpr Protocol kSftp{"Sftp", "", sftp_client_download, sftp_client_upload};
inline constexpr Protocol kScp{"Scp", "SCP ", scp_client_download,
                               [](const char* local_path, const char* remote_path) {
                                 return scp_client_upload(local_path, remote_path, 0);
                               }};

inline std::string protocol_name(const testing::TestParamInfo<Protocol>& info) {
  return info.param.name;
}

// Polls until ready() holds or the deadline passes; the caller asserts on the result.
inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ready();
}

// Runs one blocking library call on its own thread, as a host's worker thread would.
class Background {
 public:
  explicit Background(std::function<int()> call)
      : thread_([this, call] {
          result_ = call();
          done_.store(true);
        }) {}
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }
  int result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  int result_ = -2;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A named pipe in place of a local file lets a test hold a transfer at an exact byte count: the
// transfer cannot read more than the test has written, nor write more than the pipe holds.
inline void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

// The test's end of a pipe a download writes into. Opened without waiting, so a transfer that
// never opens its local file cannot hang the test.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }

  // Appends what has arrived within wait to into; false once the writer has closed its end.
  bool read_some(std::string& into,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(100)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n != 0;
  }

 private:
  int fd_;
};

// A 16 MiB download into a named pipe in dir, cancelled once three blocks have come through it:
// what the transfer returned, and what the pipe passed on.
struct FifoCancel {
  static constexpr int64_t kSize = 16 * 1024 * 1024;
  std::string remote;
  std::string local;
  int result = 0;
  bool cancelled = false;
  std::string arrived;
};

inline FifoCancel cancel_download_into_fifo(const Protocol& protocol,
                                            const fixtures::TempDir& dir) {
  FifoCancel run;
  run.remote = dir.file("big.bin");
  fixtures::write_file(run.remote, pattern(FifoCancel::kSize));
  run.local = dir.file("partial.bin");
  EXPECT_EQ(::mkfifo(run.local.c_str(), 0600), 0);
  FifoReader reader(run.local);
  EXPECT_TRUE(reader.is_open());
  if (!reader.is_open()) return run;
  Background transfer([&] { return protocol.download(run.remote.c_str(), run.local.c_str()); });
  for (int i = 0; i < 3000 && reader.read_some(run.arrived); ++i) {
    if (!run.cancelled && run.arrived.size() >= 3 * kBlock) {
      run.cancelled = sftp_transfer_cancel() == 0;
    }
  }
  run.result = transfer.result();
  return run;
}

// After a cancel: the session still carries a download.
inline void expect_session_still_downloads(const Protocol& protocol, const fixtures::TempDir& dir) {
  fixtures::write_file(dir.file("small.bin"), "small");
  EXPECT_EQ(protocol.download(dir.file("small.bin").c_str(), dir.file("s.bin").c_str()), 0)
      << last_error();
  EXPECT_EQ(fixtures::read_file(dir.file("s.bin")), "small");
}

// The test's end of a pipe an upload reads from. SIGPIPE is ignored so that a transfer that gives
// up early fails the test instead of killing it.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path) {
    ::signal(SIGPIPE, SIG_IGN);
    // The open succeeds only once the transfer has opened its end for reading.
    wait_until([&] {
      fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd_ >= 0;
    });
  }
  ~FifoWriter() { close(); }
  bool is_open() const { return fd_ >= 0; }

  bool write_all(const std::string& data) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done < data.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    return done == data.size();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace transfer_support

#endif  // TARNWICK_TESTS_INTEGRATION_TRANSFER_SUPPORT_H
