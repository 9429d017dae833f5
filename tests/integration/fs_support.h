// Helpers the file-system tests share: building fixture trees, reading a folder the way the
// server does, and comparing a file entry with what the file system says.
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
#include "sftpclient.h"

namespace fs_support {

using nlohmann::json;

inline std::vector<std::string> log_lines() {
  std::vector<std::string> lines;
  for (const json& entry : json::parse(sftp_client_get_log())) lines.push_back(entry["line"]);
  return lines;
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
