// A session that libssh2 can no longer be trusted on: after a time-out libssh2 may be half-way
// through a request, and once the socket or the SFTP channel is gone nothing it says is news.
// Such a session stays open for the host (is_connected 1), sends nothing more, and every later
// remote call fails at once with its own message, until the host disconnects or connects again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace std::chrono_literals;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::connect;
using transfer_support::config_for;
using transfer_support::digest;
using transfer_support::exists;
using transfer_support::file_digest;
using transfer_support::json;
using transfer_support::last_error;
using transfer_support::pattern;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 2000;
// The slow server answers its first open this late: past the time-out, so the reply arrives
// while the session is idle and waits there for whoever asks next.
constexpr int64_t kLateOpenMs = 3000;
// A call that fails at once sends nothing and waits for nothing; far below the time-out even in a
// sanitizer build on a loaded machine.
constexpr auto kAtOnce = std::chrono::milliseconds(kTimeoutMs / 2);
constexpr std::size_t kFileSize = 100000;
// OpenSSH's sftp-server takes no request longer than 256 KiB; it ends the channel instead.
constexpr std::size_t kOversizedPath = 1u << 20;

// Runs one call and checks that it failed at once with the given message.
template <typename Call>
void fails_at_once(Call call, const std::string& message, const char* what) {
  const auto start = Clock::now();
  const bool failed = call();
  const auto elapsed = Clock::now() - start;
  EXPECT_TRUE(failed) << what;
  EXPECT_LT(elapsed, kAtOnce) << what << " waited on a lost session";
  EXPECT_EQ(last_error(), message) << what;
}

// What every lost session must look like, whatever lost it: open for the host, and every remote
// call refused on the spot.
void every_call_fails_at_once(const std::string& remote_dir, const std::string& local_file) {
  EXPECT_EQ(sftp_client_is_connected(), 1);
  EXPECT_TRUE(json::parse(sftp_client_session_info())["connected"].get<bool>());
  const std::string prefix = remote_dir == "/" ? "" : remote_dir;
  const std::string file = prefix + "/other.bin";
  fails_at_once([&] { return std::string(sftp_client_realpath(".")).empty(); },
                "cannot resolve '.'", "realpath");
  fails_at_once([&] { return std::string(sftp_client_list_dir(remote_dir.c_str())) == "[]"; },
                "cannot open remote directory '" + remote_dir + "'", "list_dir");
  fails_at_once([&] { return std::string(sftp_client_stat(file.c_str())) == "{}"; },
                "cannot stat '" + file + "'", "stat");
  fails_at_once([&] { return sftp_client_mkdir((prefix + "/made").c_str()) == -1; },
                "cannot create directory '" + prefix + "/made'", "mkdir");
  fails_at_once([&] { return sftp_client_upload(local_file.c_str(), file.c_str()) == -1; },
                "cannot create remote file '" + file + "' (permission denied?)", "upload");
  fails_at_once([&] { return scp_client_upload(local_file.c_str(), file.c_str(), 0644) == -1; },
                "SCP upload refused for '" + file + "' (permission denied?)", "SCP upload");
}

class SessionLoss : public testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_DFL); }
  void TearDown() override { sftp_client_disconnect(); }
  TempDir local_;
};

// A copy whose open timed out, in either direction: the late answer to that open must not be
// taken for the next copy's, so nothing of either file moves on the lost session.
struct LateOpenCase {
  const char* name;
  bool upload;
  int32_t (*copy)(const char* source, const char* destination);
  // The message when the open of the remote path fails.
  std::string (*open_failure)(const std::string& remote);
};

const LateOpenCase kLateOpenCases[] = {
    {"Download", false, sftp_client_download,
     [](const std::string& remote) { return "cannot open remote file '" + remote + "'"; }},
    {"Upload", true, sftp_client_upload,
     [](const std::string& remote) {
       return "cannot create remote file '" + remote + "' (permission denied?)";
     }},
};

class SessionLossLateOpen : public SessionLoss, public testing::WithParamInterface<LateOpenCase> {
 protected:
  SessionLossLateOpen() : server_(ScriptMode::SlowOpen, kLateOpenMs) {}

  const LateOpenCase& direction() const { return GetParam(); }
  std::string remote(const std::string& name) const { return "/" + name; }
  // The two ends of a copy of name as the call names them, and where each lies on this machine.
  std::string source(const std::string& name) const {
    return direction().upload ? local_.file(name) : remote(name);
  }
  std::string destination(const std::string& name) const {
    return direction().upload ? remote(name) : local_.file(name);
  }
  std::string source_on_disk(const std::string& name) const {
    return direction().upload ? local_.file(name) : server_.root() + "/" + name;
  }
  std::string landed(const std::string& name) const {
    return direction().upload ? server_.root() + "/" + name : local_.file(name);
  }
  int32_t copy(const std::string& name) const {
    return direction().copy(source(name).c_str(), destination(name).c_str());
  }

  ScriptServer server_;
};

TEST_P(SessionLossLateOpen, TimedOutOpenGivesTheNextCopyNothing) {
  fixtures::write_file(source_on_disk("first.bin"), pattern(kFileSize, 1));
  fixtures::write_file(source_on_disk("second.bin"), pattern(kFileSize, 2));
  const std::string other_source = local_.file("up.bin");
  fixtures::write_file(other_source, pattern(kFileSize, 3));
  ASSERT_EQ(connect(config_for(server_, kTimeoutMs)), 0) << last_error();

  EXPECT_EQ(copy("first.bin"), -1);
  EXPECT_EQ(last_error(), direction().open_failure(remote("first.bin")));
  // The lost session's connection is shut down, so the late answer can only be seen ending at
  // the server; the next copy then comes after it.
  ASSERT_TRUE(transfer_support::wait_until(
      [&] { return fixtures::count_of(server_.log_text(), "slow open ended") > 0; },
      std::chrono::milliseconds(kLateOpenMs) + 10s))
      << server_.log_text();

  fails_at_once([&] { return copy("second.bin") == -1; },
                direction().open_failure(remote("second.bin")), "the next copy");
  EXPECT_FALSE(exists(landed("second.bin"))) << "a file was written from a lost session";
  // The late open may still have made the first file, but nothing was written into it.
  if (exists(landed("first.bin"))) EXPECT_EQ(fixtures::read_file(landed("first.bin")).size(), 0u);
  every_call_fails_at_once("/", other_source);
  EXPECT_FALSE(exists(server_.root() + "/other.bin"));

  // A new session on the same server is sound again.
  ASSERT_EQ(connect(config_for(server_, kTimeoutMs)), 0) << last_error();
  ASSERT_EQ(copy("second.bin"), 0) << last_error();
  EXPECT_EQ(file_digest(landed("second.bin")), file_digest(source_on_disk("second.bin")));
}

INSTANTIATE_TEST_SUITE_P(Directions, SessionLossLateOpen, testing::ValuesIn(kLateOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionLoss, ScpHeaderStallEndsTheSessionsScp) {
  ScriptServer server(ScriptMode::ScpStall);
  fixtures::write_file(server.root() + "/a.bin", pattern(kFileSize, 1));
  const std::string source = local_.file("up.bin");
  fixtures::write_file(source, pattern(kFileSize, 2));
  ASSERT_EQ(connect(config_for(server, kTimeoutMs)), 0) << last_error();

  const std::string got = local_.file("a.bin");
  EXPECT_EQ(scp_client_download("/a.bin", got.c_str()), -1);
  EXPECT_EQ(last_error(), "SCP download refused for '/a.bin' (no scp on the server?)");

  fails_at_once([&] { return scp_client_upload(source.c_str(), "/b.bin", 0644) == -1; },
                "SCP upload refused for '/b.bin' (permission denied?)", "the next SCP upload");
  fails_at_once([&] { return scp_client_download("/a.bin", got.c_str()) == -1; },
                "SCP download refused for '/a.bin' (no scp on the server?)",
                "the next SCP download");
  EXPECT_FALSE(exists(server.root() + "/b.bin"));
  EXPECT_FALSE(exists(got));
  every_call_fails_at_once("/", source);

  ASSERT_EQ(connect(config_for(server, kTimeoutMs)), 0) << last_error();
  ASSERT_EQ(scp_client_upload(source.c_str(), "/b.bin", 0644), 0) << last_error();
  EXPECT_EQ(file_digest(server.root() + "/b.bin"), file_digest(source));
}

// The copy itself is complete when the close goes unanswered; the handle whose close timed out is
// freed with everything it held (the sanitizer build's leak check sees it otherwise), and the
// session is lost like after any other time-out.
TEST_F(SessionLoss, CloseThatTimesOutFreesItsHandle) {
  ScriptServer server(ScriptMode::CloseStall);
  const std::string served = pattern(kFileSize, 1);
  fixtures::write_file(server.root() + "/f.bin", served);
  ASSERT_EQ(connect(config_for(server, kTimeoutMs)), 0) << last_error();
  const std::string got = local_.file("f.bin");
  EXPECT_EQ(sftp_client_download("/f.bin", got.c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(got), digest(served));
  every_call_fails_at_once("/", got);
}

TEST_F(SessionLoss, DroppedSftpChannelEndsTheSession) {
  SshdServer server(transfer_support::plain_shell());
  TempDir remote;
  const std::string served = remote.file("served.bin");
  fixtures::write_file(served, pattern(kFileSize, 1));
  const std::string source = local_.file("up.bin");
  fixtures::write_file(source, pattern(kFileSize, 2));
  ASSERT_EQ(connect(config_for(server, kTimeoutMs)), 0) << last_error();

  const std::string oversized = "/" + std::string(kOversizedPath, 'p');
  EXPECT_EQ(std::string(sftp_client_stat(oversized.c_str())), "{}");
  EXPECT_EQ(last_error().rfind("cannot stat '/ppp", 0), 0u) << last_error().substr(0, 40);

  const std::string got = local_.file("served.bin");
  fails_at_once([&] { return sftp_client_download(served.c_str(), got.c_str()) == -1; },
                "cannot open remote file '" + served + "'", "download after the drop");
  EXPECT_FALSE(exists(got));
  every_call_fails_at_once(remote.path(), source);
  EXPECT_FALSE(exists(remote.file("other.bin")));

  ASSERT_EQ(connect(config_for(server, kTimeoutMs)), 0) << last_error();
  ASSERT_EQ(sftp_client_download(served.c_str(), got.c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(got), file_digest(served));
}

// A server's late packets for a channel the client has already freed (the last words of a
// cancelled SCP transfer) can arrive in the middle of any later request. libssh2 drops them and
// notes that it met an unknown channel; the SFTP session goes on.
TEST_F(SessionLoss, DataForAFreedChannelLosesNothing) {
  ScriptServer server(ScriptMode::StrayChannelData);
  const std::string content = pattern(kFileSize, 4);
  fixtures::write_file(server.root() + "/kept.bin", content);
  ASSERT_EQ(connect(config_for(server, kTimeoutMs)), 0) << last_error();

  for (int round = 0; round < 3; ++round) {
    const json entry = json::parse(sftp_client_stat("/kept.bin"));
    ASSERT_EQ(entry.value("size", int64_t{-1}), static_cast<int64_t>(kFileSize))
        << "round " << round << ": " << last_error();
  }
  const std::string got = local_.file("kept.bin");
  ASSERT_EQ(sftp_client_download("/kept.bin", got.c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(got), digest(content));
  fixtures::write_file(local_.file("up.bin"), content);
  ASSERT_EQ(scp_client_upload(local_.file("up.bin").c_str(), "/up.bin", 0644), 0) << last_error();
  EXPECT_EQ(fixtures::read_file(server.root() + "/up.bin"), content);
}

}  // namespace
