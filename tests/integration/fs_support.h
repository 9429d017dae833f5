// Helpers the file-system tests share: a session on a fresh sshd, building fixture trees, reading
// a folder the way the server does, and comparing a file entry with what the file system says.
#ifndef TARNWICK_TESTS_INTEGRATION_FS_SUPPORT_H
#define TARNWICK_TESTS_INTEGRATION_FS_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace fs_support {

using library_support::json;
using library_support::log_lines;

// A session on its own sshd, with an empty log, and a fresh folder the server sees under the same
// path (sshd runs as this user).
class ConnectedSshd : public testing::Test {
 protected:
  void SetUp() override {
    const json config = fixtures::ConfigJson::sshd_key_config(server_, server_.key_ed25519());
    ASSERT_EQ(sftp_client_connect(config.dump().c_str()), 0) << sftp_client_last_error();
    sftp_client_clear_log();
  }
  void TearDown() override { sftp_client_disconnect(); }

  std::string path(const std::string& name) const { return dir_.file(name); }

  fixtures::SshdServer server_;
  fixtures::TempDir dir_;
};

// Whether anything has this name, a dangling link too.
inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Every name of a folder, "." and ".." included, in the order readdir gives them: the order a
// server on this machine reads them in too.
inline std::vector<std::string> readdir_order(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// The numeric members must be what the file system says about the entry.
inline void expect_values(const json& entry, const struct stat& st) {
  EXPECT_EQ(entry["is_dir"].get<bool>(), S_ISDIR(st.st_mode)) << entry.dump();
  EXPECT_EQ(entry["size"].get<int64_t>(), static_cast<int64_t>(st.st_size)) << entry.dump();
  EXPECT_EQ(entry["mtime"].get<int64_t>(), static_cast<int64_t>(st.st_mtime)) << entry.dump();
  EXPECT_EQ(entry["uid"].get<int64_t>(), static_cast<int64_t>(st.st_uid)) << entry.dump();
  EXPECT_EQ(entry["gid"].get<int64_t>(), static_cast<int64_t>(st.st_gid)) << entry.dump();
}

inline void make_file(const std::string& path, const std::string& content, mode_t mode) {
  fixtures::write_file(path, content);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline void make_dir(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace fs_support

#endif  // TARNWICK_TESTS_INTEGRATION_FS_SUPPORT_H
