/*
 * Turns raw key hashes and host names into the text forms OpenSSH uses. Both the fingerprint and
 * the hashed host name go through base64_encode, which checks the output size before it writes.
 */
#include "session/host_keys/host_key_text.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

namespace tarnwick {

namespace {
// OpenSSH hashes host names with HMAC-SHA1 under a salt as long as the digest.
constexpr std::size_t kHostHashLength = 20;
}  // namespace

bool base64_encode(const void* data, std::size_t length, char* out, std::size_t capacity) noexcept {
  // Every 3 bytes started take 4 characters, plus the NUL: 32 bytes need 4 * 11 + 1 = 45.
  if (capacity < 4 * ((length + 2) / 3) + 1) return false;
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), static_cast<const unsigned char*>(data),
                  static_cast<int>(length));
  return true;
}

void format_sha256_fingerprint(const char* hash, char* out, std::size_t capacity) noexcept {
  out[0] = '\0';
  if (hash == nullptr) return;
  char digits[4 * ((kSha256Length + 2) / 3) + 1];
  base64_encode(hash, kSha256Length, digits, sizeof digits);
  // OpenSSH leaves out the padding.
  char* pad = std::strchr(digits, '=');
  // 32 bytes encode to 44 characters ending in one '=', so 43 remain.
  if (pad != nullptr) *pad = '\0';
  std::snprintf(out, capacity, "%s%s", kSha256Prefix, digits);
}

bool hash_host_name(const char* name, char* salt_out, std::size_t salt_capacity, char* hash_out,
                    std::size_t hash_capacity) noexcept {
  unsigned char salt[kHostHashLength];
  if (RAND_bytes(salt, sizeof salt) != 1) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (HMAC(EVP_sha1(), salt, sizeof salt, reinterpret_cast<const unsigned char*>(name),
           std::strlen(name), digest, &digest_length) == nullptr)
    return false;
  // Salt and digest are 20 bytes each, giving 28 characters, so both output buffers need at least
  // 29 bytes.
  return base64_encode(salt, sizeof salt, salt_out, salt_capacity) &&
         base64_encode(digest, digest_length, hash_out, hash_capacity);
}

}  // namespace tarnwick
