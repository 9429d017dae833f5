// The descriptive session fields (host, user, port, banner, fingerprint, auth, home) are read by
// sftp_client_session_info without g_lock while a connect may be writing them. A short lock of
// their own, held only while a field is copied in or out, keeps every field either before or after
// its change, never half-written, and never makes the reader wait for the network.
#pragma once

#include <cstdint>

#include "core/capacities.h"

namespace tarnwick {

struct SessionDescription {
  char host[kHostCapacity];
  char user[kUserCapacity];
  int32_t port;
  char banner[kBannerCapacity];
  char fingerprint[kFingerprintCapacity];
  char auth[kAuthCapacity];
  char home[kHomeCapacity];
  // The presented key's type and SHA-256 fingerprint, set with banner and fingerprint. Shown
  // only when show_host_key is set: the last connect attempt checked host keys.
  char host_key_type[kHostKeyTypeCapacity];
  char fingerprint_sha256[kFingerprintSha256Capacity];
  bool show_host_key;
  // The kept messages (core/error.h) end the description: set by the last connect whose
  // configuration could be read, kept across its failure and a disconnect.
  bool show_session_error;
  // The jump host of the last connect attempt, shown after everything else when it had one.
  bool show_jump;
  char jump_host[kHostCapacity];
  char jump_user[kUserCapacity];
  int32_t jump_port;
  char jump_fingerprint[kFingerprintCapacity];
  char jump_auth[kAuthCapacity];
};

// Each publish_* call replaces the named fields under the description lock.
void publish_server_identity(const char* banner, const char* fingerprint, const char* host_key_type,
                             const char* fingerprint_sha256) noexcept;
// Called as a connect attempt starts: also empties the host-key fields until the handshake.
void publish_show_host_key(bool show) noexcept;
void publish_show_session_error(bool show) noexcept;
void publish_auth(const char* auth) noexcept;
void publish_session(const char* host, const char* user, int32_t port, const char* home) noexcept;

// Called as a connect attempt starts, with the jump host's name or "" for none: also empties the
// jump host's fingerprint and auth until its handshake and login.
void publish_jump(const char* host, const char* user, int32_t port) noexcept;
void publish_jump_identity(const char* fingerprint) noexcept;
void publish_jump_auth(const char* auth) noexcept;

// A consistent copy of all fields.
void read_description(SessionDescription& out) noexcept;

}  // namespace tarnwick
