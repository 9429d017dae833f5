// Transfers never report a failure as success and never touch the other end when the source is
// no file they can send: a close the server fails, a source whose size SCP cannot announce, a
// folder as the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;

// Far beyond the session's time-out; a test waits it out once per case, all within ctest's minute.
constexpr auto kHangGuard = std::chrono::seconds(10);

bool log_has(const std::string& line) {
  for (const auto& l : log_lines()) {
    if (l == line) return true;
  }
  return false;
}

TEST(SftpUploadClose, AFailedCloseEndsTheUploadAsAWriteFailure) {
  ScriptServer server(ScriptMode::CloseFail);
  TempDir dir;
  const std::string content = pattern(3 * kBlock + 100);
  fixtures::write_file(dir.file("up.bin"), content);
  ASSERT_EQ(connect_to(server), 0) << last_error();
  sftp_client_clear_log();

  EXPECT_EQ(sftp_client_upload(dir.file("up.bin").c_str(), "/up.bin"), -1);
  EXPECT_EQ(last_error(), "remote write failed for '/up.bin'");
  const json p = progress();
  EXPECT_EQ(p["error"], "write failed");
  EXPECT_EQ(p["finished"], true);
  EXPECT_EQ(p["transferred"], content.size());
  EXPECT_FALSE(log_has("UPLOAD OK up.bin")) << log_lines().dump();

  // Only the close of a written file fails: a download from the same server still succeeds.
  ASSERT_EQ(sftp_client_download("/up.bin", dir.file("back.bin").c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(dir.file("back.bin")), digest(content));
}

// Sources whose size is not known before they are read: SCP must announce it first, so it refuses
// them before any channel opens; SFTP copies what they yield.
struct UnsizedSource {
  const char* label;
  std::string path;
  bool fifo;
};

TEST(ScpUploadSize, ASourceWhoseSizeCannotBeKnownIsRefusedBeforeTheChannelOpens) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string fifo = dir.file("source.fifo");
  make_fifo(fifo);
  const UnsizedSource sources[] = {
      {"a FIFO", fifo, true},
      {"a /proc file that cannot seek", "/proc/self/status", false},
      {"a /proc file that seeks to 0 but has content", "/proc/self/environ", false},
      {"a character device", "/dev/zero", false},
  };
  sftp_client_clear_log();
  const std::string record = sftp_transfer_progress();
  for (const UnsizedSource& source : sources) {
    SCOPED_TRACE(source.label);
    const std::string remote = dir.file("copy.bin");
    Background upload([&] { return scp_client_upload(source.path.c_str(), remote.c_str(), 0); });
    // Refused before anything waits: a FIFO's writer is not awaited. One that waits is let go
    // through the FIFO, so the test fails instead of hanging.
    if (!wait_until([&] { return upload.done(); }, kHangGuard)) {
      ADD_FAILURE() << "the upload waited for a writer";
      if (source.fifo) FifoWriter release(source.path);
    }
    EXPECT_EQ(upload.result(), -1);
    EXPECT_EQ(last_error(),
              "cannot send '" + source.path + "' over SCP (its size cannot be known in advance)");
    EXPECT_FALSE(exists(remote));
  }
  EXPECT_EQ(sftp_transfer_progress(), record);
  EXPECT_STREQ(sftp_client_get_log(), "[]");

  // SFTP does not announce a size and sends what such a source yields.
  ASSERT_EQ(sftp_client_upload("/proc/version", dir.file("version").c_str()), 0) << last_error();
  EXPECT_EQ(fixtures::read_file(dir.file("version")), fixtures::read_file("/proc/version"));
  EXPECT_NE(fixtures::read_file(dir.file("version")), "");
  // An empty regular file is still a file of known size.
  fixtures::write_file(dir.file("empty"), "");
  ASSERT_EQ(scp_client_upload(dir.file("empty").c_str(), dir.file("empty.copy").c_str(), 0), 0)
      << last_error();
  EXPECT_EQ(size_of(dir.file("empty.copy")), 0);
}

// A folder is no file to copy: each transfer fails before the other end is created or truncated.
struct FolderCase {
  const char* label;
  std::function<int(const std::string& folder, const std::string& file)> call;  // source, dest
  const char* message;  // format naming the folder
};

TEST(FolderSource, FailsBeforeTheOtherEndIsTouched) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const FolderCase cases[] = {
      {"SFTP download",
       [](const std::string& from, const std::string& to) {
         return sftp_client_download(from.c_str(), to.c_str());
       },
       "cannot open remote file '%s'"},
      {"SFTP upload",
       [](const std::string& from, const std::string& to) {
         return sftp_client_upload(from.c_str(), to.c_str());
       },
       "cannot read local file '%s'"},
      {"SCP download",
       [](const std::string& from, const std::string& to) {
         return scp_client_download(from.c_str(), to.c_str());
       },
       "SCP download refused for '%s' (no scp on the server?)"},
      {"SCP upload",
       [](const std::string& from, const std::string& to) {
         return scp_client_upload(from.c_str(), to.c_str(), 0);
       },
       "cannot read local file '%s'"},
  };
  sftp_client_clear_log();
  const std::string record = sftp_transfer_progress();
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A destination that does not exist yet is not created; one that does keeps its bytes.
    const std::string absent = dir.file("absent.bin");
    EXPECT_EQ(c.call(folder, absent), -1);
    char message[512];
    std::snprintf(message, sizeof message, c.message, folder.c_str());
    EXPECT_EQ(last_error(), message);
    EXPECT_FALSE(exists(absent));

    const std::string existing = dir.file("existing.bin");
    fixtures::write_file(existing, "keep me");
    EXPECT_EQ(c.call(folder, existing), -1);
    EXPECT_EQ(fixtures::read_file(existing), "keep me");
  }
  EXPECT_EQ(sftp_transfer_progress(), record);
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

// A FIFO as the local end, with nothing at its other end: the open waits no longer than the
// session's time-out, then fails as an open of that end fails; nothing is recorded or logged, and
// the session stays usable. (The SCP upload refuses a FIFO at once, above.)
struct FifoEndCase {
  const char* label;
  std::function<int(const std::string& fifo, const std::string& remote)> call;
  const char* message;  // format naming the FIFO
};

TEST(FifoEnd, WithNothingAtItsOtherEndFailsWithinTheTimeOut) {
  SshdServer server(plain_shell());
  TempDir dir;
  // The shortest time-out the library takes: each case waits all of it.
  constexpr int kShortestTimeoutMs = 1000;
  ASSERT_EQ(library_support::connect(config_for(server, kShortestTimeoutMs)), 0) << last_error();
  const std::string remote = dir.file("remote.bin");
  fixtures::write_file(remote, pattern(3 * kBlock));
  const FifoEndCase cases[] = {
      {"SFTP download",
       [](const std::string& fifo, const std::string& from) {
         return sftp_client_download(from.c_str(), fifo.c_str());
       },
       "cannot write local file '%s'"},
      {"SFTP upload",
       [](const std::string& fifo, const std::string& to) {
         return sftp_client_upload(fifo.c_str(), to.c_str());
       },
       "cannot read local file '%s'"},
      {"SCP download",
       [](const std::string& fifo, const std::string& from) {
         return scp_client_download(from.c_str(), fifo.c_str());
       },
       "cannot write local file '%s'"},
  };
  sftp_client_clear_log();
  const std::string record = sftp_transfer_progress();
  for (const FifoEndCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string fifo = dir.file(std::string("end-") + std::to_string(&c - cases) + ".fifo");
    make_fifo(fifo);
    Background transfer([&] { return c.call(fifo, remote); });
    if (!wait_until([&] { return transfer.done(); }, kHangGuard)) {
      ADD_FAILURE() << "the transfer still waited on the FIFO";
      // Either end lets the stuck open go.
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      FifoWriter release(fifo);
      transfer.result();
      ::close(reader);
    }
    EXPECT_EQ(transfer.result(), -1);
    char message[512];
    std::snprintf(message, sizeof message, c.message, fifo.c_str());
    EXPECT_EQ(last_error(), message);
  }
  EXPECT_EQ(sftp_transfer_progress(), record);
  EXPECT_STREQ(sftp_client_get_log(), "[]");
  EXPECT_STREQ(sftp_client_realpath("/"), "/");
}

}  // namespace
