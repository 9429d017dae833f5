// Servers that die or fall silent while a call waits on them: every call must come back with its
// failure result and message within the session time-out, leave no lock held, keep what it
// promised to keep, and leave the library ready for a fresh session. A dropped server leaves the
// library "connected" until the host disconnects or connects again; that is by design.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/servers.h"
#include "fixtures/socket_queues.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace std::chrono_literals;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SilentListener;
using fixtures::SshdServer;
using fixtures::TempDir;
using transfer_support::config_for;
using transfer_support::digest;
using transfer_support::exists;
using transfer_support::file_digest;
using transfer_support::json;
using transfer_support::last_error;
using transfer_support::log_lines;
using transfer_support::pattern;
using transfer_support::progress;
using transfer_support::wait_until;
using transfer_support::with_timeout;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 2000;
constexpr auto kTimeout = std::chrono::milliseconds(kTimeoutMs);
// Room for a loaded machine and the sanitizer builds on top of the waits the library may make.
constexpr auto kSlack = 2500ms;
// A stalled call may wait once per request it has in flight (the request, then the close).
constexpr auto kStalledBound = 3 * kTimeout + kSlack;
// A dead server is noticed when the socket closes, without waiting for a time-out.
constexpr auto kKilledBound = kTimeout + kSlack;
// Past this from its start the call is taken to hang for good and the test process ends itself,
// saying so. It stays well below the 60 s ctest gives each test (TARNWICK_TEST_TIMEOUT_S in
// tests/CMakeLists.txt), so a hang is reported here rather than as ctest's time-out, and well
// above what a case may take: the wait for a copy to get under way plus the stalled bound.
constexpr auto kHangLimit = 40s;
// How long a frozen server may take to be sent the call's first bytes.
constexpr auto kRequestSent = 10s;

// Where the Stall server stops answering, and files well past it, or past what the channel window
// and the socket buffers hold when the server is frozen, so the copy is stuck inside its loop
// rather than finishing from buffers.
constexpr int64_t kStallOffset = 65536;
constexpr std::size_t kStalledFile = 1u << 20;
constexpr std::size_t kFrozenFile = 32u << 20;
constexpr std::size_t kSmallFile = 4096;
constexpr const char kPrecious[] = "an existing local file the host still needs";

enum class Op {
  Connect,
  ListDir,
  Stat,
  Realpath,
  Mkdir,
  Rmdir,
  Delete,
  Rename,
  Chmod,
  SftpDownload,
  SftpUpload,
  ScpDownload,
  ScpUpload
};

enum class Fault {
  KilledIdle,         // the server died while the session sat idle; then the call is made
  Frozen,             // the server (or a silent listener, for connect) never answers the call
  KilledWhileFrozen,  // the call is waiting on a frozen server when the server is killed
  StalledMidCopy,     // the copy is inside its block loop when the server stops answering
  KilledMidCopy       // the copy is stuck inside its block loop when the server is killed
};

bool is_transfer(Op op) { return op >= Op::SftpDownload; }
bool is_download(Op op) { return op == Op::SftpDownload || op == Op::ScpDownload; }
bool is_upload(Op op) { return op == Op::SftpUpload || op == Op::ScpUpload; }
bool mid_copy(Fault f) { return f == Fault::StalledMidCopy || f == Fault::KilledMidCopy; }
// The script server's Stall mode holds back SFTP reads and writes only; an SCP copy is stalled
// by freezing the server once the copy is under way.
bool stall_mode(Op op, Fault f) {
  return mid_copy(f) && (op == Op::SftpDownload || op == Op::SftpUpload);
}
bool killed(Fault f) {
  return f == Fault::KilledIdle || f == Fault::KilledWhileFrozen || f == Fault::KilledMidCopy;
}

const char* op_name(Op op) {
  static const char* const names[] = {
      "Connect", "ListDir", "Stat",         "Realpath",   "Mkdir",       "Rmdir",    "Delete",
      "Rename",  "Chmod",   "SftpDownload", "SftpUpload", "ScpDownload", "ScpUpload"};
  return names[static_cast<int>(op)];
}

const char* fault_name(Fault f) {
  static const char* const names[] = {"KilledIdle", "Frozen", "KilledWhileFrozen", "StalledMidCopy",
                                      "KilledMidCopy"};
  return names[static_cast<int>(f)];
}

// Runs a library call on a worker thread, as a host's worker would, and measures it. A call that
// never returns would leave the test waiting forever, so past the hang limit the process ends.
template <typename T>
class TimedCall {
 public:
  explicit TimedCall(std::function<T()> call) {
    std::packaged_task<T()> task(std::move(call));
    result_ = task.get_future();
    std::thread(std::move(task)).detach();
  }
  bool done() const { return result_.wait_for(0ms) == std::future_status::ready; }
  T wait() {
    if (result_.wait_until(started_ + kHangLimit) != std::future_status::ready) {
      std::fprintf(stderr, "a library call did not return within %lld s\n",
                   static_cast<long long>(kHangLimit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
    returned_ = Clock::now();
    return result_.get();
  }
  Clock::time_point started() const { return started_; }
  // From since (the start, or the moment a fault struck) until the call returned.
  Clock::duration elapsed(Clock::time_point since) const { return returned_ - since; }
  Clock::duration elapsed() const { return elapsed(started_); }

 private:
  Clock::time_point started_ = Clock::now();
  Clock::time_point returned_{};
  std::future<T> result_;
};

template <typename T>
T bounded(std::function<T()> call, Clock::duration limit, const char* what) {
  TimedCall<T> timed(std::move(call));
  T value = timed.wait();
  EXPECT_LE(timed.elapsed(), limit) << what << " waited for a lock or a dead server";
  return value;
}

// A text matched literally inside a pattern.
std::string regex_literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The server a case runs against and how its files are named by the client and on this machine.
class Target {
 public:
  Target(Op op, Fault fault) {
    if (fault == Fault::KilledIdle) {
      sshd_ = std::make_unique<SshdServer>();
      remote_dir_.emplace();
    } else if (op == Op::Connect && fault == Fault::Frozen) {
      silent_ = std::make_unique<SilentListener>();
    } else {
      script_ = std::make_unique<ScriptServer>(
          stall_mode(op, fault) ? ScriptMode::Stall : ScriptMode::Normal, kStallOffset);
    }
  }

  std::string remote(const std::string& name) const {
    return sshd_ ? remote_dir_->file(name) : "/" + name;
  }
  std::string on_disk(const std::string& name) const {
    return sshd_ ? remote_dir_->file(name) : script_->root() + "/" + name;
  }
  int port() const {
    if (sshd_) return sshd_->port();
    return silent_ ? silent_->port() : script_->port();
  }
  json config() const {
    if (sshd_) return config_for(*sshd_, kTimeoutMs);
    if (script_) return config_for(*script_, kTimeoutMs);
    return with_timeout(
        {{"host", "127.0.0.1"}, {"port", port()}, {"user", "nobody"}, {"password", "x"}},
        kTimeoutMs);
  }

  void freeze() {
    ASSERT_TRUE(script_) << "only the one-process script server can be frozen";
    ASSERT_EQ(::kill(script_->pid(), SIGSTOP), 0);
  }
  std::string log_text() const { return script_ ? script_->log_text() : ""; }
  // SIGKILL also ends a frozen process.
  void kill() {
    if (sshd_) sshd_->kill();
    if (script_) script_->kill();
  }

 private:
  std::unique_ptr<SshdServer> sshd_;
  std::unique_ptr<ScriptServer> script_;
  std::unique_ptr<SilentListener> silent_;
  std::optional<TempDir> remote_dir_;
};

struct FaultCase {
  Op op;
  Fault fault;
};

std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
  return std::string(op_name(info.param.op)) + "_" + fault_name(info.param.fault);
}

// What the call returns on failure, as text, and the status it maps to.
struct CallResult {
  int32_t status;
  std::string text;
};

class FaultTest : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    // A write to a dropped connection must not end the host: leave SIGPIPE deadly, as a host
    // that never heard of it would.
    ::signal(SIGPIPE, SIG_DFL);
    target_ = std::make_unique<Target>(op(), fault());
    if (op() != Op::Connect) prepare_files();
  }

  Op op() const { return GetParam().op; }
  Fault fault() const { return GetParam().fault; }

  void prepare_files() {
    const std::size_t size = !mid_copy(fault())          ? kSmallFile
                             : stall_mode(op(), fault()) ? kStalledFile
                                                         : kFrozenFile;
    served_ = pattern(size, 7);
    sent_ = pattern(size, 9);
    fixtures::write_file(target_->on_disk("data.bin"), served_);
    ASSERT_EQ(::mkdir(target_->on_disk("dir").c_str(), 0755), 0);
    fixtures::write_file(local_.file("local.bin"), sent_);
    fixtures::write_file(local_.file("dest.bin"), kPrecious);
  }

  std::function<CallResult()> call() const {
    const std::string data = target_->remote("data.bin");
    const std::string dir = target_->remote("dir");
    const std::string renamed = target_->remote("renamed.bin");
    const std::string made = target_->remote("made");
    const std::string uploaded = target_->remote("up.bin");
    const std::string source = local_.file("local.bin");
    const std::string dest = local_.file("dest.bin");
    const std::string config = target_->config().dump();
    auto status = [](int32_t s) { return CallResult{s, ""}; };
    auto text = [](const char* t, const char* failure) {
      return CallResult{std::string(t) == failure ? -1 : 0, t};
    };
    switch (op()) {
      case Op::Connect:
        return [=] { return status(sftp_client_connect(config.c_str())); };
      case Op::ListDir:
        return [=] { return text(sftp_client_list_dir(dir.c_str()), "[]"); };
      case Op::Stat:
        return [=] { return text(sftp_client_stat(data.c_str()), "{}"); };
      case Op::Realpath:
        return [=] { return text(sftp_client_realpath(dir.c_str()), ""); };
      case Op::Mkdir:
        return [=] { return status(sftp_client_mkdir(made.c_str())); };
      case Op::Rmdir:
        return [=] { return status(sftp_client_rmdir(dir.c_str())); };
      case Op::Delete:
        return [=] { return status(sftp_client_delete(data.c_str())); };
      case Op::Rename:
        return [=] { return status(sftp_client_rename(data.c_str(), renamed.c_str())); };
      case Op::Chmod:
        return [=] { return status(sftp_client_chmod(data.c_str(), 0600)); };
      case Op::SftpDownload:
        return [=] { return status(sftp_client_download(data.c_str(), dest.c_str())); };
      case Op::SftpUpload:
        return [=] { return status(sftp_client_upload(source.c_str(), uploaded.c_str())); };
      case Op::ScpDownload:
        return [=] { return status(scp_client_download(data.c_str(), dest.c_str())); };
      case Op::ScpUpload:
        return [=] { return status(scp_client_upload(source.c_str(), uploaded.c_str(), 0644)); };
    }
    return [] { return CallResult{0, ""}; };
  }

  // The message the failure must leave, as a pattern over the whole text.
  std::string expected_message() const {
    const auto q = [](const std::string& path) { return "'" + regex_literal(path) + "'"; };
    const std::string data = q(target_->remote("data.bin"));
    const std::string dir = q(target_->remote("dir"));
    const std::string up = q(target_->remote("up.bin"));
    const std::string port = std::to_string(target_->port());
    const bool in_copy = mid_copy(fault());
    switch (op()) {
      case Op::Connect:
        return fault() == Fault::KilledIdle
                   ? "cannot connect to 127\\.0\\.0\\.1:" + port
                   : "SSH handshake failed \\(-[0-9]+\\) - is 127\\.0\\.0\\.1:" + port +
                         " an SSH server\\?";
      case Op::ListDir:
        return "cannot open remote directory " + dir;
      case Op::Stat:
        return "cannot stat " + data;
      case Op::Realpath:
        return "cannot resolve " + dir;
      case Op::Mkdir:
        return "cannot create directory " + q(target_->remote("made"));
      case Op::Rmdir:
        return "cannot remove directory " + dir + " \\(is it empty\\?\\)";
      case Op::Delete:
        return "cannot delete " + data;
      case Op::Rename:
        return "cannot rename " + data + " to " + q(target_->remote("renamed.bin"));
      case Op::Chmod:
        return "cannot chmod " + data;
      case Op::SftpDownload:
        return in_copy ? "remote read failed for " + data : "cannot open remote file " + data;
      case Op::SftpUpload:
        return in_copy ? "remote write failed for " + up
                       : "cannot create remote file " + up + " \\(permission denied\\?\\)";
      case Op::ScpDownload:
        return in_copy ? "SCP read failed for " + data
                       : "SCP download refused for " + data + " \\(no scp on the server\\?\\)";
      case Op::ScpUpload:
        return in_copy ? "SCP write failed for " + up
                       : "SCP upload refused for " + up + " \\(permission denied\\?\\)";
    }
    return "";
  }

  // The record shows the copy under way.
  void wait_until_moving(int64_t at_least) {
    ASSERT_TRUE(wait_until(
        [at_least] {
          const json p = progress();
          return p["active"].get<bool>() && p["transferred"].get<int64_t>() >= at_least;
        },
        20s))
        << progress().dump();
  }

  // The call has sent the frozen server bytes it cannot read: it waits on the server now.
  void wait_until_sent_to_frozen(int64_t unread_before) {
    const int port = target_->port();
    EXPECT_TRUE(wait_until([&] { return fixtures::unread_at_port(port) > unread_before; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kRequestSent)))
        << "nothing reached the frozen server";
  }

  // Puts the server into the fault while the call runs; returns when the fault struck.
  // unread_before: what the frozen server held unread before the call began.
  Clock::time_point strike(const TimedCall<CallResult>& timed, int64_t unread_before) {
    Clock::time_point struck = timed.started();
    if (fault() == Fault::KilledWhileFrozen) {
      wait_until_sent_to_frozen(unread_before);
      EXPECT_FALSE(timed.done()) << "the call did not wait for the frozen server";
      struck = Clock::now();
      target_->kill();
    }
    if (mid_copy(fault())) {
      if (stall_mode(op(), fault())) {
        // The server itself stops answering at the stall offset.
        wait_until_moving(1);
        EXPECT_TRUE(wait_until(
            [&] { return fixtures::count_of(target_->log_text(), "stalled: ") > 0; }, 20s))
            << "the copy never reached the stall: " << progress().dump();
        struck = Clock::now();
      } else {
        wait_until_moving(1);
        struck = Clock::now();
        target_->freeze();
        // The copy may have filled the server's queue already; any byte there now waits on it.
        if (fault() == Fault::KilledMidCopy) wait_until_sent_to_frozen(0);
      }
      if (fault() == Fault::KilledMidCopy) {
        struck = Clock::now();
        target_->kill();
      }
    }
    return struck;
  }

  // Runs the faulted call and returns its result; the server is dead or silent afterwards.
  CallResult run_faulted() {
    if (op() != Op::Connect) {
      EXPECT_EQ(sftp_client_connect(target_->config().dump().c_str()), 0) << last_error();
      sftp_client_clear_log();
    }
    if (fault() == Fault::KilledIdle) target_->kill();
    if (fault() == Fault::Frozen && op() != Op::Connect) target_->freeze();
    if (fault() == Fault::KilledWhileFrozen) target_->freeze();

    const int64_t unread_before = fixtures::unread_at_port(target_->port());
    TimedCall<CallResult> timed(call());
    const Clock::time_point struck = strike(timed, unread_before);
    CallResult result = timed.wait();
    std::cout << op_name(op()) << "/" << fault_name(fault()) << " returned after "
              << ms(timed.elapsed()) << " ms, " << ms(timed.elapsed(struck))
              << " ms after the fault: " << last_error() << "\n";
    EXPECT_LE(timed.elapsed(struck), killed(fault()) ? kKilledBound : kStalledBound);
    return result;
  }

  std::unique_ptr<Target> target_;
  TempDir local_;
  std::string served_;
  std::string sent_;
};

TEST_P(FaultTest, FailsInTimeAndLeavesTheLibraryUsable) {
  const CallResult result = run_faulted();
  EXPECT_EQ(result.status, -1) << result.text;
  // The process outlived the dead connection because the library raised no SIGPIPE, not because
  // it set the signal aside for the whole host.
  struct sigaction pipe_action {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &pipe_action), 0);
  EXPECT_EQ(pipe_action.sa_handler, SIG_DFL) << "SIGPIPE must stay deadly for the host";
  const std::string message = last_error();
  EXPECT_TRUE(std::regex_match(message, std::regex(expected_message())))
      << "message: " << message << "\nexpected: " << expected_message();

  if (op() == Op::Connect) {
    EXPECT_EQ(sftp_client_is_connected(), 0);
    EXPECT_FALSE(json::parse(sftp_client_session_info())["connected"].get<bool>());
  } else {
    // The library learns of a dropped server only through failing calls; the session stays open
    // for it until the host disconnects.
    EXPECT_EQ(sftp_client_is_connected(), 1);
    EXPECT_TRUE(json::parse(sftp_client_session_info())["connected"].get<bool>());
  }

  const json record = progress();
  if (is_transfer(op()) && mid_copy(fault())) {
    EXPECT_FALSE(record["active"].get<bool>()) << record.dump();
    EXPECT_TRUE(record["finished"].get<bool>()) << record.dump();
    EXPECT_FALSE(record["cancelled"].get<bool>()) << record.dump();
    EXPECT_EQ(record["error"], is_download(op()) ? "read failed" : "write failed") << record.dump();
    EXPECT_LT(record["transferred"].get<int64_t>(), static_cast<int64_t>(served_.size()));
  } else {
    // Nothing began, so the record was never touched.
    EXPECT_FALSE(record["active"].get<bool>()) << record.dump();
    EXPECT_FALSE(record["finished"].get<bool>()) << record.dump();
  }

  if (is_download(op())) {
    if (mid_copy(fault())) {
      // A failed download keeps what reached the disk, and the record counts exactly that.
      const std::string partial = fixtures::read_file(local_.file("dest.bin"));
      EXPECT_EQ(static_cast<int64_t>(partial.size()), record["transferred"].get<int64_t>());
      EXPECT_EQ(digest(partial), digest(served_.substr(0, partial.size())));
    } else {
      EXPECT_EQ(fixtures::read_file(local_.file("dest.bin")), kPrecious);
    }
  }
  if (is_upload(op())) {
    EXPECT_EQ(file_digest(local_.file("local.bin")), digest(sent_)) << "the source was changed";
    const std::string stored = target_->on_disk("up.bin");
    if (exists(stored)) {
      const std::string got = fixtures::read_file(stored);
      EXPECT_LT(got.size(), sent_.size());
      EXPECT_EQ(digest(got), digest(sent_.substr(0, got.size())));
    }
  }
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.get<std::string>().find(" OK "), std::string::npos) << line;
  }

  // No lock stays held: with the server gone for good, each call returns at once.
  target_->kill();
  if (op() != Op::Connect) {
    EXPECT_EQ(bounded<std::string>([] { return std::string(sftp_client_realpath(".")); }, kSlack,
                                   "realpath after the fault"),
              "");
    EXPECT_EQ(last_error(), "cannot resolve '.'");
  }
  EXPECT_NO_THROW(json::parse(bounded<std::string>(
      [] { return std::string(sftp_transfer_progress()); }, kSlack, "progress after the fault")));
  EXPECT_NO_THROW(json::parse(bounded<std::string>(
      [] { return std::string(sftp_client_get_log()); }, kSlack, "log after the fault")));
  EXPECT_EQ(bounded<int32_t>([] { return sftp_client_disconnect(); }, kSlack,
                             "disconnect after the fault"),
            0);
  EXPECT_EQ(sftp_client_is_connected(), 0);

  // A fresh server gets a working session, and the same kind of call succeeds on it.
  ScriptServer fresh;
  ASSERT_EQ(sftp_client_connect(config_for(fresh, kTimeoutMs).dump().c_str()), 0) << last_error();
  EXPECT_EQ(std::string(sftp_client_realpath(".")), "/");
  if (is_transfer(op())) {
    const std::string small = pattern(kSmallFile, 5);
    fixtures::write_file(fresh.root() + "/again.bin", small);
    fixtures::write_file(local_.file("again.bin"), small);
    const std::string fetched = local_.file("fetched.bin");
    int32_t rc = -1;
    switch (op()) {
      case Op::SftpDownload:
        rc = sftp_client_download("/again.bin", fetched.c_str());
        break;
      case Op::ScpDownload:
        rc = scp_client_download("/again.bin", fetched.c_str());
        break;
      case Op::SftpUpload:
        rc = sftp_client_upload(local_.file("again.bin").c_str(), "/stored.bin");
        break;
      default:
        rc = scp_client_upload(local_.file("again.bin").c_str(), "/stored.bin", 0644);
        break;
    }
    ASSERT_EQ(rc, 0) << last_error();
    const std::string landed = is_download(op()) ? fetched : fresh.root() + "/stored.bin";
    EXPECT_EQ(file_digest(landed), digest(small));
    EXPECT_EQ(progress()["error"], "");
  }
  EXPECT_EQ(sftp_client_disconnect(), 0);
}

std::vector<FaultCase> all_cases() {
  std::vector<FaultCase> cases;
  for (int o = static_cast<int>(Op::Connect); o <= static_cast<int>(Op::ScpUpload); ++o) {
    const Op op = static_cast<Op>(o);
    for (Fault f : {Fault::KilledIdle, Fault::Frozen, Fault::KilledWhileFrozen}) {
      cases.push_back({op, f});
    }
    if (is_transfer(op)) {
      cases.push_back({op, Fault::StalledMidCopy});
      cases.push_back({op, Fault::KilledMidCopy});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, FaultTest, testing::ValuesIn(all_cases()), case_name);

// A server that cannot store what it receives (a file-size limit makes its writes fail half-way,
// as a full disk would) must not be reported as having taken the file, over either protocol.
class StorageLimitUpload : public testing::TestWithParam<transfer_support::Protocol> {};

// The server inherits the limit from this process when it starts; this process gets its own
// limit back right after. Python ignores SIGXFSZ, so the server sees failing writes, not death.
std::unique_ptr<ScriptServer> server_with_file_limit(rlim_t bytes) {
  rlimit saved{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto server = std::make_unique<ScriptServer>();
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  return server;
}

TEST_P(StorageLimitUpload, IsNeverReportedAsSuccess) {
  ::signal(SIGPIPE, SIG_DFL);
  constexpr rlim_t kLimit = 96 * 1024;
  auto server = server_with_file_limit(kLimit);
  TempDir local;
  ASSERT_EQ(sftp_client_connect(config_for(*server, kTimeoutMs).dump().c_str()), 0) << last_error();
  const std::string sent = pattern(256 * 1024, 3);
  fixtures::write_file(local.file("local.bin"), sent);
  sftp_client_clear_log();

  const std::string source = local.file("local.bin");
  const int32_t rc = GetParam().upload(source.c_str(), "/up.bin");
  const std::string target = server->root() + "/up.bin";
  const std::string stored = exists(target) ? fixtures::read_file(target) : "";
  ASSERT_LT(stored.size(), sent.size());
  EXPECT_EQ(rc, -1) << "the server holds " << stored.size() << " of " << sent.size() << " bytes";
  EXPECT_NE(progress()["error"], "") << progress().dump();
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.get<std::string>().find(" OK "), std::string::npos) << line;
  }
  EXPECT_EQ(std::string(sftp_client_realpath(".")), "/");
}

INSTANTIATE_TEST_SUITE_P(Protocols, StorageLimitUpload,
                         testing::Values(transfer_support::kSftp, transfer_support::kScp),
                         transfer_support::protocol_name);

// A source the server cannot read to its announced end: a kernel file that announces a page but
// holds a few bytes. Over SCP the server sends the announced size padded and then its error
// status; such a copy is not a success.
TEST(ScpDownloadFault, ServerReadErrorIsNotReportedAsSuccess) {
  ::signal(SIGPIPE, SIG_DFL);
  constexpr const char kShortKernelFile[] = "/sys/devices/system/cpu/online";
  struct stat st {};
  if (::stat(kShortKernelFile, &st) != 0 || st.st_size <= 0 ||
      static_cast<int64_t>(fixtures::read_file(kShortKernelFile).size()) >= st.st_size) {
    GTEST_SKIP() << kShortKernelFile << " does not announce more than it holds here";
  }
  ScriptServer server;
  TempDir local;
  ASSERT_EQ(::symlink(kShortKernelFile, (server.root() + "/short.bin").c_str()), 0);
  ASSERT_EQ(sftp_client_connect(config_for(server, kTimeoutMs).dump().c_str()), 0) << last_error();
  sftp_client_clear_log();

  const int32_t rc = scp_client_download("/short.bin", local.file("got.bin").c_str());
  EXPECT_EQ(rc, -1) << "the server reported that it could not read the file";
  EXPECT_NE(progress()["error"], "") << progress().dump();
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.get<std::string>().find(" OK "), std::string::npos) << line;
  }
  EXPECT_EQ(std::string(sftp_client_realpath(".")), "/");
}

}  // namespace
