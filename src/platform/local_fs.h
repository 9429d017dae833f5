// The local file system as the local listing and the transfers see it: UTF-8 paths in, status in
// the POSIX mode encoding out (a platform without it maps its own attributes onto it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/local_file.h"

namespace tarnwick::platform {

struct LocalStatus {
  uint32_t mode;  // type and permission bits: 0040000 directory, 0120000 link, 0100000 file
  int64_t size;
  int64_t mtime;  // seconds since the Unix epoch
  uint32_t uid;
  uint32_t gid;

  bool is_regular_file() const noexcept { return (mode & kTypeBits) == kRegularFile; }

 private:
  static constexpr uint32_t kTypeBits = 0170000;
  static constexpr uint32_t kRegularFile = 0100000;
};

// Whether a folder path that already ends in a separator may still get one before a name. POSIX
// reads "//name" as "/name"; Windows reads a leading "//" as a network share.
#ifdef _WIN32
inline constexpr bool kDoubledSeparatorIsHarmless = false;
#else
inline constexpr bool kDoubledSeparatorIsHarmless = true;
#endif

// Status of path, following links. False when there is none (missing, dangling, unreadable).
bool local_status(const char* path, LocalStatus& out) noexcept;

// What a path names, without following a link: a link is reported as a link.
enum class LocalKind { Missing, Folder, File, Link, Other };
LocalKind local_kind(const char* path) noexcept;

// Times and permission bits of a regular file or a folder, not following a link; false for
// anything else.
bool local_attributes(const char* path, FileAttributes& out) noexcept;
// Sets them on a regular file or a folder, never through a link; false when refused.
bool set_local_attributes(const char* path, const FileAttributes& attributes) noexcept;

// Creates the folder path (permissions 0755 less the umask), or finds one already there; false
// when it cannot be made or something else (a link included) stands in its place.
bool make_local_folder(const char* path) noexcept;

// The identity of a folder on its device, to tell a folder met twice down one branch (a loop).
struct LocalFolderId {
  uint64_t device;
  uint64_t file;
  bool operator==(const LocalFolderId&) const noexcept = default;
};
bool local_folder_id(const char* path, LocalFolderId& out) noexcept;

// The names in one folder, in the order the system gives them, "." and ".." included. Closed when
// it goes out of scope.
class LocalFolder {
 public:
  explicit LocalFolder(const char* path) noexcept;
  ~LocalFolder();
  LocalFolder(const LocalFolder&) = delete;
  LocalFolder& operator=(const LocalFolder&) = delete;

  bool is_open() const noexcept { return handle_ != nullptr; }
  // The next name, valid until the following call; null at the end of the folder or on a read
  // error alike.
  const char* next() noexcept;

 private:
  void* handle_;  // the platform's directory stream
};

}  // namespace tarnwick::platform
