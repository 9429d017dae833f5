// One OpenSSH known_hosts file, as seen from one host: the keys it lists for that host, the keys
// it revokes, and appending a new entry in OpenSSH's own format. libssh2's knownhost functions do
// the matching (plain names, hashed "|1|" names, several keys per name).
#pragma once

#include <libssh2.h>

#include <cstddef>
#include <cstdint>

#include "core/capacities.h"
#include "session/host_keys/host_key_types.h"

namespace tarnwick {

enum class KnownHostsLoad { Loaded, Unreadable, Malformed, OutOfMemory };
enum class KnownHostStatus { Match, Changed, Unknown, Revoked, CheckFailed };

class KnownHostsFile {
 public:
  KnownHostsFile() noexcept = default;
  ~KnownHostsFile();
  KnownHostsFile(const KnownHostsFile&) = delete;
  KnownHostsFile& operator=(const KnownHostsFile&) = delete;

  // Reads path for host and port. A missing file reads as an empty one, so a first connect can
  // create it. Lines that are not entries are passed over, as OpenSSH does; a file with such
  // lines and no entry at all is Malformed (most likely not a known_hosts file).
  KnownHostsLoad load(const char* path, const char* host, int32_t port) noexcept;

  // The host-key algorithms of session, those that sign with a key type this host is listed with
  // first, the others after them in libssh2's order; "" when the host is not listed.
  void preferred_methods(LIBSSH2_SESSION* session, char* out, std::size_t capacity) noexcept;

  // The presented key, as libssh2_session_hostkey gives it, against the file.
  KnownHostStatus check(const char* key, std::size_t length, const HostKeyKind& kind) noexcept;

  // Appends this host with the key to path (created with mode 0600 when missing; an existing file
  // keeps its mode). hashed writes the name in OpenSSH's hashed form.
  bool append(const char* path, const char* key, std::size_t length, const HostKeyKind& kind,
              bool hashed) noexcept;

 private:
  bool add_line(const char* line) noexcept;
  bool listed_with(const HostKeyKind& kind) noexcept;

  // The collections allocate through a session of their own, so they may outlive (or predate)
  // the connection's session.
  LIBSSH2_SESSION* allocator_ = nullptr;
  LIBSSH2_KNOWNHOSTS* known_ = nullptr;
  LIBSSH2_KNOWNHOSTS* revoked_ = nullptr;
  char name_[kKnownHostNameCapacity] = {};  // "host", or "[host]:port" for a port other than 22
  bool ends_with_newline_ = true;
};

}  // namespace tarnwick
