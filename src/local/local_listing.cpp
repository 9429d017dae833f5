// Lists a folder of this machine as the same file entries a remote listing gives. Needs no
// session and takes no lock, so a host may call it while a transfer runs; its message is kept
// apart from the session's calls' (core/error.h).
#include "local/local_listing.h"

#include <cstdio>
#include <cstring>

#include "core/capacities.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/json.h"
#include "core/state.h"
#include "platform/local_fs.h"
#include "platform/system_error.h"
#include "core/file_entry.h"
#include "core/path_args.h"

namespace tarnwick {

namespace {

constexpr const char kRootFolder[] = "/";
constexpr const char kCurrentFolder[] = ".";

// Status of folder/name, following links. An entry whose joined path would not fit the buffer is
// reported as unreadable: a cut path could name a different file.
bool stat_entry(const char* folder, const char* name, platform::LocalStatus& status) noexcept {
  char joined[kLocalPathBuffer];
  const std::size_t folder_length = std::strlen(folder);
  const bool ends_in_separator =
      folder_length > 0 && (folder[folder_length - 1] == '/' || folder[folder_length - 1] == '\\');
  const char* separator = ends_in_separator && !platform::kDoubledSeparatorIsHarmless ? "" : "/";
  const int length = std::snprintf(joined, sizeof joined, "%s%s%s", folder, separator, name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof joined) return false;
  return platform::local_status(joined, status);
}

}  // namespace

const char* local_list(const char* path) noexcept {
  clear_local_error();
  const char* folder = is_missing(path) ? kRootFolder : path;
  platform::LocalFolder stream(folder);
  if (!stream.is_open()) {
    set_local_error(platform::last_system_error(), messages::kLocalFolderUnlisted, folder);
    std::snprintf(g_json2, kJsonCapacity, "%s", formats::kEmptyArray);
    return g_json2;
  }
  JsonArrayBuilder array(g_json2);
  while (const char* name = stream.next()) {
    if (std::strcmp(name, kCurrentFolder) == 0) continue;
    platform::LocalStatus status;
    // Dangling links and entries gone since the folder was read are left out without a message.
    if (!stat_entry(folder, name, status)) continue;
    const FileEntryValues values{status.mode, status.size, status.mtime, status.uid, status.gid};
    append_file_entry(array, name, values);
  }
  array.close();
  return g_json2;
}

}  // namespace tarnwick
