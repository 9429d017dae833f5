#include "session/login/wiping_allocator.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "platform/memory.h"

namespace tarnwick {

// Blocks are plain malloc blocks, with no header of our own: libssh2 itself mixes the two in a
// few places (its OpenSSL 3 ECDSA code frees with free() what it took from the session
// allocator), so the session's blocks must stay interchangeable with the C library's. The C
// library knows each block's size, which is what the clearing needs.

void* wiping_alloc(std::size_t count, void** /*abstract*/) { return std::malloc(count); }

void wiping_free(void* block, void** /*abstract*/) {
  if (block == nullptr) return;
  platform::wipe_secret(block, platform::heap_block_size(block));
  std::free(block);
}

// Always moves the block, so the old copy can be cleared; libssh2 grows few buffers, and rarely.
void* wiping_realloc(void* block, std::size_t count, void** abstract) {
  if (block == nullptr) return wiping_alloc(count, abstract);
  void* moved = wiping_alloc(count, abstract);
  if (moved == nullptr) return nullptr;
  const std::size_t old_size = platform::heap_block_size(block);
  std::memcpy(moved, block, old_size < count ? old_size : count);
  wiping_free(block, abstract);
  return moved;
}

namespace {

void* openssl_alloc(std::size_t count, const char* /*file*/, int /*line*/) {
  return wiping_alloc(count, nullptr);
}
void* openssl_realloc(void* block, std::size_t count, const char* /*file*/, int /*line*/) {
  return wiping_realloc(block, count, nullptr);
}
void openssl_free(void* block, const char* /*file*/, int /*line*/) { wiping_free(block, nullptr); }

}  // namespace

// Refused by OpenSSL (and so harmless) once it has allocated anything.
void use_wiping_heap_for_openssl() noexcept {
  CRYPTO_set_mem_functions(openssl_alloc, openssl_realloc, openssl_free);
}

}  // namespace tarnwick
