// The host-key types libssh2 knows, in the three spellings the host-key checks need: libssh2's
// session type number, the known_hosts key-type bits, and the names on the wire.
#pragma once

#include <cstddef>

namespace tarnwick {

struct HostKeyKind {
  int session_type;            // LIBSSH2_HOSTKEY_TYPE_*
  int known_host_type;         // LIBSSH2_KNOWNHOST_KEY_*
  const char* name;            // the key's type name, as ssh-keygen and known_hosts write it
  const char* const* methods;  // host-key algorithms that sign with such a key, null-terminated
};

// The kind of a key libssh2 reports for a session; null for a type it calls unknown.
const HostKeyKind* host_key_kind(int session_type) noexcept;

// Every kind, for walking all of them.
const HostKeyKind* host_key_kinds(std::size_t* count) noexcept;

// True when method (a host-key algorithm name) signs with a key of this kind.
bool signs_with(const HostKeyKind& kind, const char* method) noexcept;

}  // namespace tarnwick
