// Wiping secrets: a plain memset of a buffer about to die may be removed by the compiler.
#pragma once

#include <cstddef>

namespace tarnwick::platform {

void wipe_secret(void* buffer, std::size_t size) noexcept;

// The usable size of a block from the C library's malloc, so a block can be wiped before it is
// freed by code that does not know its size.
std::size_t heap_block_size(void* block) noexcept;

}  // namespace tarnwick::platform
