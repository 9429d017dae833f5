/*
 * Computes SHA-256 incrementally: sha256_init sets the starting state, sha256_update takes input
 * in pieces of any size and compresses each block of 64 bytes as it fills, and sha256_final pads
 * and writes the digest. The context carries all progress between calls, and used is below 64
 * whenever an update returns. Finishing feeds the padding through the same update path, so the
 * context needs a new init before another message.
 */
#include "sha256.h"

#include <string.h>

static const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

/* n must stay within 1 to 31; at 0 the left shift would be by 32, which is undefined. */
static uint32_t ror(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

static void compress(Sha256* ctx, const unsigned char* p) {
  uint32_t w[64];
  /* Words are big-endian. The casts come before the shifts because a byte of 0x80 or more,
     promoted to int, would overflow at << 24. */
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 |
           (uint32_t)p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 =
        h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    /* Runs from h down to a so that each value is copied before it is overwritten. */
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
  ctx->state[5] += f;
  ctx->state[6] += g;
  ctx->state[7] += h;
}

void sha256_init(Sha256* ctx) {
  static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(ctx->state, kInitial, sizeof kInitial);
  ctx->length = 0;
  ctx->used = 0;
}

void sha256_update(Sha256* ctx, const void* data, size_t size) {
  const unsigned char* p = (const unsigned char*)data;
  ctx->length += size;
  while (size > 0) {
    /* With 60 bytes held and 10 arriving, takes 4, compresses, then stores 6. */
    size_t take = 64 - ctx->used < size ? 64 - ctx->used : size;
    memcpy(ctx->block + ctx->used, p, take);
    ctx->used += take;
    p += take;
    size -= take;
    if (ctx->used == 64) {
      compress(ctx, ctx->block);
      ctx->used = 0;
    }
  }
}

void sha256_final(Sha256* ctx, unsigned char digest[32]) {
  /* Read before padding, since the updates below also add to length. */
  const uint64_t bits = ctx->length * 8;
  const unsigned char pad = 0x80, zero = 0;
  /* Zeros follow up to byte 56, leaving 8 for the bit count. From 60 held bytes, the padding fills
     this block and continues into another. */
  sha256_update(ctx, &pad, 1);
  while (ctx->used != 56) sha256_update(ctx, &zero, 1);
  unsigned char tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = (unsigned char)(bits >> (56 - 8 * i));
  sha256_update(ctx, tail, 8);
  /* Big-endian again: digest[5] is state[1] >> 16. */
  for (int i = 0; i < 32; ++i) digest[i] = (unsigned char)(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
}
