// Heap functions for the libssh2 session that clear every block before it goes back to the C
// library. libssh2 builds the password request, keyboard-interactive answers, decoded private keys
// and the session's packet buffers in heap blocks that it frees without clearing, so with the
// default allocator those secrets would linger in freed memory for the life of the process.
#pragma once

#include <cstddef>

namespace tarnwick {

void* wiping_alloc(std::size_t count, void** abstract);
void wiping_free(void* block, void** abstract);
void* wiping_realloc(void* block, std::size_t count, void** abstract);

// Gives OpenSSL the same clearing heap. OpenSSL's PEM reader, which libssh2 runs over every
// private key it is handed, frees its copies of the key text and of the decoded key without
// clearing them. OpenSSL is linked into this library alone, so the setting touches no one else's
// copy. It takes effect only before OpenSSL's first allocation, so it is called before libssh2
// starts OpenSSL; OpenSSL ignores later calls.
void use_wiping_heap_for_openssl() noexcept;

}  // namespace tarnwick
