/* SHA-256 (FIPS 180-4) for the cross host's round-trip checks: the host has no crypto library of
 * its own to call. */
#ifndef TARNWICK_TESTS_CROSS_SHA256_H
#define TARNWICK_TESTS_CROSS_SHA256_H

#include <stddef.h>
#include <stdint.h>

typedef struct {
  uint32_t state[8];
  uint64_t length;         /* bytes hashed so far */
  unsigned char block[64]; /* the unfinished block */
  size_t used;
} Sha256;

void sha256_init(Sha256* ctx);
void sha256_update(Sha256* ctx, const void* data, size_t size);
void sha256_final(Sha256* ctx, unsigned char digest[32]);

#endif
