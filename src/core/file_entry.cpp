#include "core/file_entry.h"

#include <cstdio>
#include <cstring>

#include "core/capacities.h"
#include "core/formats.h"

namespace tarnwick {

namespace {
constexpr uint64_t kTypeMask = 0xF000;
constexpr uint64_t kTypeDirectory = 0x4000;
constexpr uint64_t kTypeSymlink = 0xA000;
// Runs parallel to kPermissionLetters: index i pairs a bit with its letter, owner first.
constexpr uint64_t kPermissionBits[9] = {0400, 0200, 0100, 0040, 0020, 0010, 0004, 0002, 0001};
constexpr char kPermissionLetters[] = "rwxrwxrwx";

const char* bool_word(bool b) noexcept { return b ? "true" : "false"; }
}  // namespace

bool is_directory(uint64_t permissions) noexcept {
  return (permissions & kTypeMask) == kTypeDirectory;
}

// Bits outside the type and the nine permissions are not shown: 0x41ED (directory, 0755) gives
// "drwxr-xr-x".
void mode_string(uint64_t permissions, char out[kModeStringCapacity]) noexcept {
  if (is_directory(permissions)) {
    out[0] = 'd';
  } else if ((permissions & kTypeSymlink) == kTypeSymlink) {
    out[0] = 'l';
  } else {
    out[0] = '-';
  }
  for (int i = 0; i < 9; ++i) {
    out[i + 1] = (permissions & kPermissionBits[i]) != 0 ? kPermissionLetters[i] : '-';
  }
  out[10] = '\0';
}

bool append_file_entry(JsonArrayBuilder& array, const char* name,
                       const FileEntryValues& v) noexcept {
  char mode[kModeStringCapacity];
  mode_string(v.permissions, mode);
  char escaped[kEscapeLong];
  json_escape(escaped, sizeof escaped, name);
  // A listing leaves out an entry that does not fit and goes on: a shorter name may still fit.
  return array.add(std::strlen(escaped), kFileEntryReserve, formats::kFileEntry, escaped,
                   bool_word(is_directory(v.permissions)), static_cast<long long>(v.size),
                   static_cast<long long>(v.mtime), mode, static_cast<long>(v.uid),
                   static_cast<long>(v.gid));
}

void write_file_entry_object(char* buffer, const char* name, const FileEntryValues& v) noexcept {
  char mode[kModeStringCapacity];
  mode_string(v.permissions, mode);
  char escaped[kEscapeLong];
  json_escape(escaped, sizeof escaped, name);
  // Cannot be cut: the escaped name stays under 2048 bytes and the rest of an entry within 158,
  // far below kJsonCapacity. The casts match the variadic %lld and %ld, whatever types int64_t and
  // uint32_t stand for.
  std::snprintf(buffer, kJsonCapacity, formats::kFileEntry, escaped,
                bool_word(is_directory(v.permissions)), static_cast<long long>(v.size),
                static_cast<long long>(v.mtime), mode, static_cast<long>(v.uid),
                static_cast<long>(v.gid));
}

}  // namespace tarnwick
