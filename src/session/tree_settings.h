// The opt-in keys for folders of any size. A host that sets none of them sees the library as it
// was: single files only, listings in one buffer, one SFTP channel.
//   "folders": true        uploads and downloads of a folder copy the whole tree
//   "sftp_channels": n     SFTP channels a call may use at once (1 to kMaxSftpChannels); default
//                          kDefaultTreeChannels with folders on, else 1
//   "list_pages": true     a listing that does not fit is returned in pages
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/capacities.h"
#include "core/error.h"

namespace tarnwick {

inline constexpr int32_t kMaxSftpChannels = 16;
inline constexpr int32_t kDefaultTreeChannels = 8;

struct TreeSettings {
  bool folders = false;
  bool list_pages = false;
  int32_t sftp_channels = 1;
};

// Reads the three keys with the configuration's own lookup(key, out, capacity) -> found. 0, or -1
// with the message set for a switch that is neither true nor false or a channel count out of range.
template <typename Lookup>
int32_t parse_tree_settings(Lookup& lookup, TreeSettings& out) noexcept {
  const struct {
    const char* key;
    bool* value;
  } switches[] = {{"folders", &out.folders}, {"list_pages", &out.list_pages}};
  for (const auto& s : switches) {
    char text[kSwitchTextCapacity] = {};
    lookup(s.key, text, sizeof text);
    if (text[0] == '\0' || std::strcmp(text, "false") == 0) {
      *s.value = false;
    } else if (std::strcmp(text, "true") == 0) {
      *s.value = true;
    } else {
      set_error(messages::kSwitchNotBoolean, s.key);
      return -1;
    }
  }
  out.sftp_channels = out.folders ? kDefaultTreeChannels : 1;
  char count[kNumberTextCapacity] = {};
  if (lookup("sftp_channels", count, sizeof count)) {
    char* end = nullptr;
    const long n = std::strtol(count, &end, 10);
    if (end == count || *end != '\0' || n < 1 || n > kMaxSftpChannels) {
      set_error(messages::kNumberOutOfRange, "sftp_channels", 1,
                static_cast<int>(kMaxSftpChannels));
      return -1;
    }
    out.sftp_channels = static_cast<int32_t>(n);
  }
  return 0;
}

}  // namespace tarnwick
