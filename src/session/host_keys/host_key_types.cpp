#include "session/host_keys/host_key_types.h"

#include <libssh2.h>

#include <cstring>

namespace tarnwick {

namespace {

constexpr const char* kEd25519Methods[] = {"ssh-ed25519", nullptr};
constexpr const char* kEcdsa256Methods[] = {"ecdsa-sha2-nistp256", nullptr};
constexpr const char* kEcdsa384Methods[] = {"ecdsa-sha2-nistp384", nullptr};
constexpr const char* kEcdsa521Methods[] = {"ecdsa-sha2-nistp521", nullptr};
// One RSA key serves all three signature algorithms.
constexpr const char* kRsaMethods[] = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", nullptr};
constexpr const char* kDssMethods[] = {"ssh-dss", nullptr};

constexpr HostKeyKind kKinds[] = {
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519", kEd25519Methods},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256",
     kEcdsa256Methods},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384",
     kEcdsa384Methods},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521",
     kEcdsa521Methods},
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa", kRsaMethods},
    {LIBSSH2_HOSTKEY_TYPE_DSS, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss", kDssMethods},
};

}  // namespace

const HostKeyKind* host_key_kind(int session_type) noexcept {
  for (const HostKeyKind& kind : kKinds)
    if (kind.session_type == session_type) return &kind;
  return nullptr;
}

const HostKeyKind* host_key_kinds(std::size_t* count) noexcept {
  *count = sizeof kKinds / sizeof kKinds[0];
  return kKinds;
}

bool signs_with(const HostKeyKind& kind, const char* method) noexcept {
  for (const char* const* m = kind.methods; *m != nullptr; ++m)
    if (std::strcmp(*m, method) == 0) return true;
  return false;
}

}  // namespace tarnwick
