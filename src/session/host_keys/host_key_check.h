// Whether the server's host key is the one the user expects: a pinned fingerprint (SHA-1 hex or
// OpenSSH's "SHA256:" form) and an OpenSSH known_hosts file. Runs between the handshake and the
// first credential, so a server that fails it never sees one.
#pragma once

#include <libssh2.h>

#include <cstddef>
#include <cstdint>

#include "core/capacities.h"
#include "session/config/config.h"
#include "session/host_keys/host_key_types.h"
#include "session/host_keys/known_hosts.h"

namespace tarnwick {

// The key a server presented in the handshake. key points into the session, valid while it is.
struct PresentedHostKey {
  const char* key = nullptr;
  std::size_t length = 0;
  const HostKeyKind* kind = nullptr;  // null for a type libssh2 does not know
  char type_name[kHostKeyTypeCapacity] = {};
  char fingerprint_sha256[kFingerprintSha256Capacity] = {};
};

void read_presented_host_key(LIBSSH2_SESSION* session, PresentedHostKey& out) noexcept;

// True when the configuration asks for a check whose results the session description shows: a
// known_hosts file or a SHA-256 fingerprint.
bool checks_host_keys(const ConnectionConfig& config) noexcept;

class HostKeyCheck {
 public:
  explicit HostKeyCheck(const ConnectionConfig& config) noexcept : config_(config) {}

  // Before the handshake: reads the known_hosts file, if one is configured, and asks first for
  // the key types the file lists for this host, as OpenSSH does, so a server with several host
  // keys shows the one the user has seen. 0, or -1 with the message set.
  int32_t prepare(LIBSSH2_SESSION* session) noexcept;

  // After the handshake: the pinned fingerprint, then the known_hosts file; a new host is added
  // when the configuration accepts new keys. 0, or -1 with the message set.
  int32_t verify(const PresentedHostKey& presented, const char* sha1_fingerprint) noexcept;

 private:
  bool pin_holds(const PresentedHostKey& presented, const char* sha1_fingerprint) const noexcept;

  const ConnectionConfig& config_;
  KnownHostsFile file_;
};

}  // namespace tarnwick
