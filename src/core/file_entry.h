// The file-entry object: the one JSON description of a file, shared by remote and local listings.
#pragma once

#include <cstdint>

#include "core/json.h"

namespace tarnwick {

inline constexpr std::size_t kModeStringCapacity = 11;  // ten characters + NUL

// The values a file entry shows, from a remote attribute record or a local stat record.
struct FileEntryValues {
  uint64_t permissions;
  int64_t size;
  int64_t mtime;
  uint32_t uid;
  uint32_t gid;
};

// Ten characters of type and permissions, as a long directory listing shows them.
void mode_string(uint64_t permissions, char out[kModeStringCapacity]) noexcept;
bool is_directory(uint64_t permissions) noexcept;

// Escapes name and appends the entry to a file listing when it fits; a left-out entry leaves the
// array unchanged. False when it was left out.
bool append_file_entry(JsonArrayBuilder& array, const char* name,
                       const FileEntryValues& values) noexcept;

// Writes one standalone file-entry object for name into a kJsonCapacity buffer.
void write_file_entry_object(char* buffer, const char* name,
                             const FileEntryValues& values) noexcept;

}  // namespace tarnwick
