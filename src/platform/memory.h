// Wiping secrets: a plain memset of a buffer about to die may be removed by the compiler.
#pragma once

#include <cstddef>

namespace tarnwick::platform {

void wipe_secret(void* buffer, std::size_t size) noexcept;

}  // namespace tarnwick::platform
