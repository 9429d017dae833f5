// Lists a folder of this machine as the same file entries a remote listing gives. Needs no
// session and takes no lock, so a host may call it while a transfer runs.
#include "local/local_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/capacities.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/json.h"
#include "core/locks.h"
#include "core/state.h"
#include "remote/file_entry.h"
#include "remote/path_args.h"

namespace tarnwick {

namespace {

constexpr const char kRootFolder[] = "/";
constexpr const char kCurrentFolder[] = ".";

// An open directory stream, closed when the scope ends.
class FolderStream {
 public:
  explicit FolderStream(const char* path) noexcept : dir_(opendir(path)) {}
  ~FolderStream() {
    if (dir_ != nullptr) closedir(dir_);
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;

  bool is_open() const noexcept { return dir_ != nullptr; }
  // The next entry, or null at the end of the folder or on a read error alike.
  const dirent* next() noexcept { return readdir(dir_); }

 private:
  DIR* dir_;
};

// Status of folder/name, following links. An entry whose joined path would not fit the buffer is
// reported as unreadable: a cut path could name a different file.
bool stat_entry(const char* folder, const char* name, struct stat& status) noexcept {
  char joined[kLocalPathBuffer];
  const int length = std::snprintf(joined, sizeof joined, "%s/%s", folder, name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof joined) return false;
  return stat(joined, &status) == 0;
}

}  // namespace

const char* local_list(const char* path) noexcept {
  ensure_locks();
  clear_error();
  const char* folder = is_missing(path) ? kRootFolder : path;
  FolderStream stream(folder);
  if (!stream.is_open()) {
    set_error("cannot list local folder '%s'", folder);
    std::snprintf(g_json2, kJsonCapacity, "%s", fmt::kEmptyArray);
    return g_json2;
  }
  JsonArrayBuilder array(g_json2);
  bool first = true;
  while (const dirent* entry = stream.next()) {
    if (std::strcmp(entry->d_name, kCurrentFolder) == 0) continue;
    struct stat status;
    // Dangling links and entries gone since readdir are left out without a message.
    if (!stat_entry(folder, entry->d_name, status)) continue;
    const FileEntryValues values{status.st_mode, static_cast<int64_t>(status.st_size),
                                 static_cast<int64_t>(status.st_mtime),
                                 static_cast<uint32_t>(status.st_uid),
                                 static_cast<uint32_t>(status.st_gid)};
    append_file_entry(array, first, entry->d_name, values);
  }
  array.close();
  return g_json2;
}

}  // namespace tarnwick
