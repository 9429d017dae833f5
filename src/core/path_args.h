// How the file-system calls read their path arguments: a null or empty text counts as missing,
// and the SSH library takes a path's length as an unsigned int.
#pragma once

#include <cstring>

namespace tarnwick {

inline bool is_missing(const char* text) noexcept { return text == nullptr || text[0] == '\0'; }

inline unsigned int sftp_length(const char* path) noexcept {
  return static_cast<unsigned int>(std::strlen(path));
}

}  // namespace tarnwick
