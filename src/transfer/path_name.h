// The name a transfer is known by: the last component of its source path.
#pragma once

namespace tarnwick {

// Text after the last '/' or '\' (both count, on either side of the connection); the whole path
// when it has neither, and the empty text when it ends in a separator.
inline const char* last_path_component(const char* path) noexcept {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace tarnwick
