// mkdir, rmdir, delete, rename and chmod against a real OpenSSH server. sshd runs as this user, so
// every effect is checked on the file system itself.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "fs_support.h"
#include "sftpclient.h"

namespace {

using fs_support::exists;
using fs_support::json;
using fs_support::log_lines;

// Uses lstat, so a symbolic link that points to a directory does not count as one. A path that
// cannot be examined gives false, the same answer as a plain file, so a false result alone does
// not prove that the path is gone.
bool is_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mask drops the file type and keeps twelve bits: set-user-ID, set-group-ID, sticky and the
// nine access bits. A failed lstat is recorded as a test failure but does not stop the function,
// which then returns bits from the zeroed struct.
mode_t permission_bits(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every function with null arguments, so the connection check must win over the argument check.
TEST(RemoteManagementDisconnected, NotConnectedComesBeforeAnyArgumentMessage) {
  // The name in each pair only labels a failed expectation, since the calls share one return value
  // and one message.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"mkdir", [] { return sftp_client_mkdir(nullptr); }},
      {"rmdir", [] { return sftp_client_rmdir(nullptr); }},
      {"delete", [] { return sftp_client_delete(nullptr); }},
      {"rename", [] { return sftp_client_rename(nullptr, nullptr); }},
      {"chmod", [] { return sftp_client_chmod(nullptr, 0644); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), -1) << name;
    EXPECT_STREQ(sftp_client_last_error(), "not connected") << name;
  }
  // Compared as raw text. The test neither disconnects nor clears the log itself, so it needs a
  // process in which no session is open and no log entry remains.
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

class RemoteManagement : public fs_support::ConnectedSshd {};

TEST_F(RemoteManagement, MissingArgumentsSendNothing) {
  fixtures::write_file(path("keep"), "k");
  const std::string keep = path("keep");
  const char* none = nullptr;
  const char* empty = "";
  constexpr const char* kPath = "path is required";
  constexpr const char* kBoth = "both source and destination paths are required";
  // The lambdas capture the locals by reference and run further down in this same test, while
  // those locals still exist. Rename gets a real file on one side in each of its cases, so only
  // the other argument can be the reason for the refusal.
  const std::vector<std::pair<std::function<int32_t()>, const char*>> cases = {
      {[&] { return sftp_client_mkdir(none); }, kPath},
      {[&] { return sftp_client_mkdir(empty); }, kPath},
      {[&] { return sftp_client_rmdir(none); }, kPath},
      {[&] { return sftp_client_rmdir(empty); }, kPath},
      {[&] { return sftp_client_delete(none); }, kPath},
      {[&] { return sftp_client_delete(empty); }, kPath},
      {[&] { return sftp_client_chmod(none, 0600); }, kPath},
      {[&] { return sftp_client_chmod(empty, 0600); }, kPath},
      {[&] { return sftp_client_rename(none, keep.c_str()); }, kBoth},
      {[&] { return sftp_client_rename(empty, keep.c_str()); }, kBoth},
      {[&] { return sftp_client_rename(keep.c_str(), none); }, kBoth},
      {[&] { return sftp_client_rename(keep.c_str(), empty); }, kBoth},
  };
  // Cases are labelled by index because many share a message: 0 to 7 expect the single-path text,
  // 8 to 11 the rename text.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first(), -1) << "case " << i;
    EXPECT_STREQ(sftp_client_last_error(), cases[i].second) << "case " << i;
  }
  EXPECT_EQ(fixtures::read_file(keep), "k");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(RemoteManagement, EachSuccessChangesTheFileSystemAndLogsOneLine) {
  fixtures::write_file(path("doomed"), "d");
  fixtures::write_file(path("from"), "moved content");
  fixtures::write_file(path("perm"), "p");
  ASSERT_EQ(::mkdir(path("empty").c_str(), 0755), 0);
  // Pairs a call with a check made directly on the disk and the exact log line expected from it.
  struct Case {
    std::function<int32_t()> call;
    std::function<bool()> done;
    std::string line;
  };
  // Each case works on names of its own, so none depends on an earlier one. The chmod mode is
  // given in decimal: 420 = 6*64 + 4*8 + 4, which is octal 644, the form the log shows.
  const std::vector<Case> cases = {
      {[&] { return sftp_client_mkdir(path("made").c_str()); },
       [&] { return is_dir(path("made")); }, "MKDIR " + path("made")},
      {[&] { return sftp_client_rmdir(path("empty").c_str()); },
       [&] { return !exists(path("empty")); }, "RMDIR " + path("empty")},
      {[&] { return sftp_client_delete(path("doomed").c_str()); },
       [&] { return !exists(path("doomed")); }, "DELETE " + path("doomed")},
      {[&] { return sftp_client_rename(path("from").c_str(), path("to").c_str()); },
       [&] { return !exists(path("from")) && fixtures::read_file(path("to")) == "moved content"; },
       "RENAME " + path("from") + " -> " + path("to")},
      {[&] { return sftp_client_chmod(path("perm").c_str(), 420); },
       [&] { return permission_bits(path("perm")) == 0644; }, "CHMOD 644 " + path("perm")},
  };
  for (const Case& c : cases) {
    // Cleared before each call so that the comparison below sees this case's line alone; otherwise
    // the second case would find two entries.
    sftp_client_clear_log();
    EXPECT_EQ(c.call(), 0) << c.line << ": " << sftp_client_last_error();
    EXPECT_STREQ(sftp_client_last_error(), "");
    EXPECT_TRUE(c.done()) << c.line;
    EXPECT_EQ(log_lines(), json::array({c.line}));
  }
}

// The mode goes out with all its bits; the server keeps the twelve it understands.
TEST_F(RemoteManagement, ChmodSendsTheModeUnmaskedAndLogsItInOctal) {
  fixtures::write_file(path("file"), "f");
  // As a 32-bit value, -1 has every bit set. Octal takes three bits per digit, so ten sevens cover
  // 30 bits and the remaining two give the leading 3 in the log line.
  EXPECT_EQ(sftp_client_chmod(path("file").c_str(), -1), 0) << sftp_client_last_error();
  EXPECT_EQ(permission_bits(path("file")), 07777u);
  EXPECT_EQ(log_lines(), json::array({"CHMOD 37777777777 " + path("file")}));
}

TEST_F(RemoteManagement, FailuresLeaveTheirMessageAndNoLogLine) {
  // The directory needs something inside it for rmdir to be refused. It also serves as the name
  // already taken in the mkdir case.
  ASSERT_EQ(::mkdir(path("full").c_str(), 0755), 0);
  fixtures::write_file(path("full/inside"), "i");
  const std::string missing = path("missing");
  const std::string full = path("full");
  struct Case {
    std::function<int32_t()> call;
    std::string message;
  };
  // The rmdir message ends with the same question for a directory that does not exist as for one
  // that is not empty, so it is a hint and not a diagnosis.
  const std::vector<Case> cases = {
      {[&] { return sftp_client_mkdir(full.c_str()); }, "cannot create directory '" + full + "'"},
      {[&] { return sftp_client_mkdir((missing + "/child").c_str()); },
       "cannot create directory '" + missing + "/child'"},
      {[&] { return sftp_client_rmdir(full.c_str()); },
       "cannot remove directory '" + full + "' (is it empty?)"},
      {[&] { return sftp_client_rmdir(missing.c_str()); },
       "cannot remove directory '" + missing + "' (is it empty?)"},
      {[&] { return sftp_client_delete(missing.c_str()); }, "cannot delete '" + missing + "'"},
      {[&] { return sftp_client_rename(missing.c_str(), path("other").c_str()); },
       "cannot rename '" + missing + "' to '" + path("other") + "'"},
      {[&] { return sftp_client_chmod(missing.c_str(), 0600); }, "cannot chmod '" + missing + "'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.message;
    // The error text is read right after its own call, before the next case can replace it.
    EXPECT_EQ(std::string(sftp_client_last_error()), c.message);
  }
  // A return of -1 alone would not show that nothing was touched, so the directory, its file and
  // the rename target are checked too.
  EXPECT_TRUE(is_dir(full));
  EXPECT_TRUE(exists(path("full/inside")));
  EXPECT_FALSE(exists(path("other")));
  EXPECT_TRUE(log_lines().empty());
}

}  // namespace
