// Helpers the tree tests share: building a tree of files, reading one back as a map from relative
// path to content digest, and connecting with the opt-in keys for trees.
#ifndef TARNWICK_TESTS_INTEGRATION_TREE_SUPPORT_H
#define TARNWICK_TESTS_INTEGRATION_TREE_SUPPORT_H

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "transfer_support.h"

namespace tree_support {

using transfer_support::json;

// Relative path -> digest of every regular file below top, and "<dir>" for every folder; links
// and other entries as "<other>".
inline void read_tree(const std::string& top, const std::string& relative,
                      std::map<std::string, std::string>& out) {
  const std::string folder = relative.empty() ? top : top + "/" + relative;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    ::lstat((top + "/" + rel).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      out[rel] = "<dir>";
      read_tree(top, rel, out);
    } else if (S_ISREG(st.st_mode)) {
      out[rel] = transfer_support::file_digest(top + "/" + rel);
    } else {
      out[rel] = "<other>";
    }
  }
  ::closedir(dir);
}

inline std::map<std::string, std::string> tree_of(const std::string& top) {
  std::map<std::string, std::string> out;
  read_tree(top, "", out);
  return out;
}

// The configuration of a server with the keys for trees added.
template <typename Server>
json tree_config(const Server& server, json keys = {{"folders", true}},
                 int timeout_ms = transfer_support::kTimeoutMs) {
  json config = transfer_support::config_for(server, timeout_ms);
  for (const auto& [key, value] : keys.items()) config[key] = value;
  return config;
}

// Every regular file of a tree: sizes that end a block early, fill one, or span many windows.
inline int64_t make_files(const std::string& top, int folders, int files_per_folder,
                          std::size_t size_step) {
  int64_t total = 0;
  for (int d = 0; d < folders; ++d) {
    const std::string folder = top + "/d" + std::to_string(d);
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0; f < files_per_folder; ++f) {
      const std::size_t size =
          (static_cast<std::size_t>(d * files_per_folder + f) * size_step) % (3 * 1024 * 1024 + 17);
      fixtures::write_file(
          folder + "/f" + std::to_string(f),
          transfer_support::pattern(size, static_cast<uint64_t>(d * 1000 + f + 1)));
      total += static_cast<int64_t>(size);
    }
  }
  return total;
}

}  // namespace tree_support

#endif  // TARNWICK_TESTS_INTEGRATION_TREE_SUPPORT_H
