// The algorithms a session offers, cheapest first for both ends: on a fast link the server's CPU
// is the bound as often as ours. AES-GCM leads (AES-NI on both ends of an OpenSSH link);
// chacha20-poly1305 (OpenSSL's code on our side) comes before AES-CTR with HMAC, which costs a
// server without AES-NI code, such as dropbear, about twice as much per byte (bench/README.md).
// Every cipher and MAC libssh2 offers by default stays in the lists, so a server that speaks only
// an old one still connects.
#pragma once

#include <libssh2.h>

namespace tarnwick {

inline constexpr const char kCipherPreference[] =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
    "chacha20-poly1305@openssh.com,"
    "aes128-ctr,aes192-ctr,aes256-ctr,"
    "aes256-cbc,rijndael-cbc@lysator.liu.se,aes192-cbc,aes128-cbc,"
    "blowfish-cbc,arcfour128,arcfour,cast128-cbc,3des-cbc";

// Encrypt-then-MAC first: the MAC covers the ciphertext, and SHA-2 before SHA-1.
inline constexpr const char kMacPreference[] =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
    "hmac-sha2-256,hmac-sha2-512,"
    "hmac-sha1-etm@openssh.com,hmac-sha1,hmac-sha1-96,"
    "hmac-md5,hmac-md5-96,hmac-ripemd160,hmac-ripemd160@openssh.com";

// Sets both lists for both directions on a session that has not shaken hands yet. libssh2 drops
// the names it was built without; should it still refuse a list, its own order stays in place,
// which connects to the same servers, only slower.
void apply_method_preferences(LIBSSH2_SESSION* session) noexcept;

// As ssh -C asks: zlib@openssh.com first, the only one OpenSSH's sshd offers (it compresses once
// the login is through), then zlib for servers that compress from the start; none last, so a
// server without compression still connects.
inline constexpr const char kCompressionPreference[] = "zlib@openssh.com,zlib,none";

// Turns compression on for both directions of a session that has not shaken hands yet. libssh2
// offers compression only with its flag set, and takes the list only after that.
void request_compression(LIBSSH2_SESSION* session) noexcept;

}  // namespace tarnwick
