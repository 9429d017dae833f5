#include "session/key_file.h"

#include "core/capacities.h"
#include "platform/local_fs.h"

namespace tarnwick {

// Follows a link, as libssh2's open will.
bool is_key_file(const char* path) noexcept {
  platform::LocalStatus status;
  return platform::local_status(path, status) && status.is_regular_file() &&
         status.size <= kMaxKeyFileBytes;
}

}  // namespace tarnwick
