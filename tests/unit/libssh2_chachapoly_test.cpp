// libssh2's chacha20-poly1305@openssh.com packet code as this library builds it (on OpenSSL's
// ChaCha20 and Poly1305) against the construction as OpenSSH defines it: the packet length
// encrypted with the second key, the Poly1305 key from keystream block 0 of the first key, the
// payload from block 1, the nonce the sequence number as a big-endian uint64, and the tag over
// the encrypted length and payload. The reference is built from libssh2's portable ChaCha20 and
// Poly1305 primitives, which interoperated with OpenSSH before, and one packet is checked against
// bytes computed apart from libssh2 altogether.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// libssh2's own (hidden) functions, linked from its static library.
extern "C" {
struct chachapoly_ctx;
int chachapoly_init(chachapoly_ctx* ctx, const unsigned char* key, unsigned keylen);
int chachapoly_crypt(chachapoly_ctx* ctx, unsigned seqnr, unsigned char* dest,
                     const unsigned char* src, unsigned len, unsigned aadlen, int do_encrypt);
int chachapoly_get_length(chachapoly_ctx* ctx, unsigned* plenp, unsigned seqnr,
                          const unsigned char* cp, unsigned len);
void chachapoly_free(chachapoly_ctx* ctx);

struct chacha_ctx {
  unsigned input[16];
};
void chacha_keysetup(chacha_ctx* x, const unsigned char* k, unsigned kbits);
void chacha_ivsetup(chacha_ctx* x, const unsigned char* iv, const unsigned char* ctr);
void chacha_encrypt_bytes(chacha_ctx* x, const unsigned char* m, unsigned char* c, unsigned bytes);
void poly1305_auth(unsigned char out[16], const unsigned char* m, std::size_t inlen,
                   const unsigned char key[32]);
}

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned kKeyLength = 64;  // two ChaCha20 keys: payload, then length
constexpr unsigned kLengthField = 4;
constexpr std::size_t kTagLength = 16;

// The context's layout belongs to libssh2; this is more than any of its back-ends needs.
class ChachaPoly {
 public:
  explicit ChachaPoly(const Bytes& key) {
    ok_ = chachapoly_init(context(), key.data(), static_cast<unsigned>(key.size())) == 0;
  }
  ~ChachaPoly() {
    if (ok_) chachapoly_free(context());
  }
  ChachaPoly(const ChachaPoly&) = delete;
  ChachaPoly& operator=(const ChachaPoly&) = delete;
  bool ok() const { return ok_; }
  chachapoly_ctx* context() { return reinterpret_cast<chachapoly_ctx*>(storage_); }

 private:
  alignas(16) unsigned char storage_[512] = {};
  bool ok_ = false;
};

Bytes be64(std::uint64_t v) {
  Bytes out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<unsigned char>(v);
  return out;
}

Bytes chacha(const unsigned char* key, std::uint32_t seqnr, std::uint64_t block, const Bytes& in) {
  chacha_ctx ctx;
  Bytes counter(8);
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(block >> (8 * i));
  chacha_keysetup(&ctx, key, 256);
  chacha_ivsetup(&ctx, be64(seqnr).data(), counter.data());
  Bytes out(in.size());
  chacha_encrypt_bytes(&ctx, in.data(), out.data(), static_cast<unsigned>(in.size()));
  return out;
}

// The whole packet on the wire: encrypted length, encrypted payload, tag.
Bytes reference_packet(const Bytes& key, std::uint32_t seqnr, const Bytes& plain) {
  const Bytes length(plain.begin(), plain.begin() + kLengthField);
  const Bytes body(plain.begin() + kLengthField, plain.end());
  Bytes wire = chacha(key.data() + 32, seqnr, 0, length);
  const Bytes crypted = chacha(key.data(), seqnr, 1, body);
  wire.insert(wire.end(), crypted.begin(), crypted.end());
  const Bytes poly_key = chacha(key.data(), seqnr, 0, Bytes(32));
  Bytes tag(kTagLength);
  poly1305_auth(tag.data(), wire.data(), wire.size(), poly_key.data());
  wire.insert(wire.end(), tag.begin(), tag.end());
  return wire;
}

Bytes test_key() {
  Bytes key(kKeyLength);
  for (unsigned i = 0; i < kKeyLength; ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
  return key;
}

// A packet's plain bytes: its length field, then the body.
Bytes plain_packet(unsigned body_length) {
  Bytes plain(kLengthField + body_length);
  plain[0] = static_cast<unsigned char>(body_length >> 24);
  plain[1] = static_cast<unsigned char>(body_length >> 16);
  plain[2] = static_cast<unsigned char>(body_length >> 8);
  plain[3] = static_cast<unsigned char>(body_length);
  for (unsigned i = kLengthField; i < plain.size(); ++i)
    plain[i] = static_cast<unsigned char>(i * 131 + body_length);
  return plain;
}

struct PacketCase {
  std::uint32_t seqnr;
  unsigned body_length;  // packet_length: padding length byte, payload, padding
};

// Sequence numbers at the ends of their range; bodies shorter than one ChaCha20 block, ending on
// and past block edges, and as large as an SFTP data packet.
const PacketCase kPackets[] = {
    {0, 8}, {1, 60}, {2, 64}, {3, 65}, {255, 1000}, {0x1234567u, 32768 + 60}, {0xffffffffu, 33},
};

class Libssh2ChachaPoly : public testing::TestWithParam<PacketCase> {};

TEST_P(Libssh2ChachaPoly, PacketMatchesConstructionBothWays) {
  const PacketCase& c = GetParam();
  const Bytes key = test_key();
  ChachaPoly ctx(key);
  ASSERT_TRUE(ctx.ok());
  const Bytes plain = plain_packet(c.body_length);
  const Bytes expected = reference_packet(key, c.seqnr, plain);

  Bytes wire(plain);
  wire.resize(plain.size() + kTagLength);
  ASSERT_EQ(chachapoly_crypt(ctx.context(), c.seqnr, wire.data(), wire.data(), c.body_length,
                             kLengthField, 1),
            0);
  EXPECT_EQ(wire, expected);

  unsigned length = 0;
  ASSERT_EQ(chachapoly_get_length(ctx.context(), &length, c.seqnr, wire.data(), kLengthField), 0);
  EXPECT_EQ(length, c.body_length);

  Bytes back(wire);
  ASSERT_EQ(chachapoly_crypt(ctx.context(), c.seqnr, back.data(), back.data(), c.body_length,
                             kLengthField, 0),
            0);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + plain.size()), plain);

  // A changed length, payload or tag byte, or another sequence number, fails the tag.
  for (std::size_t at : {std::size_t{0}, plain.size() - 1, wire.size() - 1}) {
    Bytes bad(wire);
    bad[at] ^= 0x01;
    EXPECT_NE(chachapoly_crypt(ctx.context(), c.seqnr, bad.data(), bad.data(), c.body_length,
                               kLengthField, 0),
              0)
        << "byte " << at;
  }
  Bytes other(wire);
  EXPECT_NE(chachapoly_crypt(ctx.context(), c.seqnr + 1, other.data(), other.data(), c.body_length,
                             kLengthField, 0),
            0);
}

INSTANTIATE_TEST_SUITE_P(Packets, Libssh2ChachaPoly, testing::ValuesIn(kPackets),
                         [](const testing::TestParamInfo<PacketCase>& info) {
                           return "seq" + std::to_string(info.param.seqnr) + "_len" +
                                  std::to_string(info.param.body_length);
                         });

// One packet computed with another implementation of ChaCha20 and Poly1305: keys 0..63 (the
// payload key first), sequence number 7, a 28-byte body.
TEST(Libssh2ChachaPolyVector, KnownPacket) {
  Bytes key(kKeyLength);
  for (unsigned i = 0; i < kKeyLength; ++i) key[i] = static_cast<unsigned char>(i);
  const std::string body = std::string("\x04tarnwick chacha vector") + std::string(5, '\xaa');
  Bytes wire(kLengthField + body.size() + kTagLength);
  wire[kLengthField - 1] = static_cast<unsigned char>(body.size());
  for (std::size_t i = 0; i < body.size(); ++i)
    wire[kLengthField + i] = static_cast<unsigned char>(body[i]);
  const Bytes expected = {0xa3, 0x9a, 0xfc, 0xb6, 0x2c, 0x32, 0x74, 0x31, 0x20, 0xf4, 0x43, 0x3d,
                          0x07, 0x4d, 0xd8, 0x98, 0xb6, 0xec, 0xbb, 0x4d, 0x14, 0xc4, 0x55, 0x55,
                          0x0a, 0x8c, 0x4f, 0x29, 0xea, 0xc0, 0xb1, 0x75, 0x53, 0x0a, 0x66, 0x7e,
                          0x65, 0xae, 0x95, 0x66, 0xf6, 0xf2, 0xa7, 0x97, 0x84, 0xa8, 0x3a, 0xc9};
  ChachaPoly ctx(key);
  ASSERT_TRUE(ctx.ok());
  ASSERT_EQ(chachapoly_crypt(ctx.context(), 7, wire.data(), wire.data(),
                             static_cast<unsigned>(body.size()), kLengthField, 1),
            0);
  EXPECT_EQ(wire, expected);
}

}  // namespace
