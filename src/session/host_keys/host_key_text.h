// Texts made from host keys: the SHA-256 fingerprint as OpenSSH prints it, base64, and the hashed
// host names of a known_hosts file.
#pragma once

#include <cstddef>

namespace tarnwick {

inline constexpr std::size_t kSha256Length = 32;
inline constexpr char kSha256Prefix[] = "SHA256:";

// "SHA256:" and the 32 bytes of hash in base64 without padding; empty when hash is null.
void format_sha256_fingerprint(const char* hash, char* out, std::size_t capacity) noexcept;

// Standard base64 with padding into out (NUL-terminated). False when out is too small.
bool base64_encode(const void* data, std::size_t length, char* out, std::size_t capacity) noexcept;

// The two base64 fields of a hashed known_hosts name, "|1|salt|hash": a fresh random salt and
// HMAC-SHA1(salt, name). False when no random salt could be made.
bool hash_host_name(const char* name, char* salt_out, std::size_t salt_capacity, char* hash_out,
                    std::size_t hash_capacity) noexcept;

}  // namespace tarnwick
