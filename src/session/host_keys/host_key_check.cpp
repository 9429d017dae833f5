/*
 * Decides whether the key a server presents is acceptable, by pinned fingerprint and by
 * known_hosts file. prepare runs before the handshake, loading the file and steering which key
 * type is negotiated. After the handshake, read_presented_host_key gathers the key and its texts,
 * and verify judges them against the pin and then against the file that prepare loaded, so prepare
 * has to come first when a file is configured.
 */
#include "session/host_keys/host_key_check.h"

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "session/host_keys/host_key_text.h"

namespace tarnwick {

namespace {

// The size less one leaves out the terminating NUL, so 7 characters are compared. The match is
// case-sensitive: "sha256:..." is treated as the SHA-1 form.
bool is_sha256_pin(const char* fingerprint) noexcept {
  return std::strncmp(fingerprint, kSha256Prefix, sizeof kSha256Prefix - 1) == 0;
}

}  // namespace

void read_presented_host_key(LIBSSH2_SESSION* session, PresentedHostKey& out) noexcept {
  int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
  std::size_t length = 0;
  out.key = libssh2_session_hostkey(session, &length, &type);
  out.length = out.key != nullptr ? length : 0;
  out.kind = out.key != nullptr ? host_key_kind(type) : nullptr;
  std::snprintf(out.type_name, sizeof out.type_name, "%s",
                out.kind != nullptr ? out.kind->name : "");
  // Without a SHA-256 hash the text becomes empty, which pin_holds rejects.
  format_sha256_fingerprint(libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256),
                            out.fingerprint_sha256, sizeof out.fingerprint_sha256);
}

// A SHA-1 pin alone gives false here, although verify still enforces it.
bool checks_host_keys(const ConnectionConfig& config) noexcept {
  return config.known_hosts[0] != '\0' || is_sha256_pin(config.fingerprint);
}

int32_t HostKeyCheck::prepare(LIBSSH2_SESSION* session) noexcept {
  if (config_.known_hosts[0] == '\0') return 0;
  switch (file_.load(config_.known_hosts, config_.host, config_.port)) {
    case KnownHostsLoad::Loaded:
      break;
    case KnownHostsLoad::Unreadable:
      set_error(messages::kKnownHostsUnreadable, config_.known_hosts);
      return -1;
    case KnownHostsLoad::Malformed:
      set_error(messages::kKnownHostsMalformed, config_.known_hosts);
      return -1;
    case KnownHostsLoad::OutOfMemory:
      set_error(messages::kKnownHostsOutOfMemory, config_.known_hosts);
      return -1;
  }
  char methods[kHostKeyMethodsCapacity];
  file_.preferred_methods(session, methods, sizeof methods);
  // The preference has to be set before the handshake negotiates the key type. An empty list
  // leaves libssh2's own order in place.
  if (methods[0] != '\0') libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, methods);
  return 0;
}

// A SHA-256 pin is compared exactly (base64 is case-sensitive); any other text is the SHA-1 form,
// which must be written exactly as the description shows it. An empty presented fingerprint never
// matches.
bool HostKeyCheck::pin_holds(const PresentedHostKey& presented,
                             const char* sha1_fingerprint) const noexcept {
  const char* expected = config_.fingerprint;
  // With no pin configured, the decision is left to the known_hosts file.
  if (expected[0] == '\0') return true;
  const char* actual = is_sha256_pin(expected) ? presented.fingerprint_sha256 : sha1_fingerprint;
  return actual[0] != '\0' && std::strcmp(expected, actual) == 0;
}

int32_t HostKeyCheck::verify(const PresentedHostKey& presented,
                             const char* sha1_fingerprint) noexcept {
  const char* host = config_.host;
  const int32_t port = config_.port;
  const char* file = config_.known_hosts;
  // The pin is tested first, so a key that fails it returns before append could record it in the
  // file.
  if (!pin_holds(presented, sha1_fingerprint)) {
    set_error(messages::kFingerprintMismatch, host, port);
    return -1;
  }
  if (file[0] == '\0') return 0;
  if (presented.kind == nullptr) {
    // A key type no known_hosts entry can name: nothing in the file can vouch for it.
    set_error(messages::kHostUnknown, host, port, file);
    return -1;
  }
  // The null test above is what allows kind to be dereferenced here and in the append below.
  switch (file_.check(presented.key, presented.length, *presented.kind)) {
    case KnownHostStatus::Match:
      return 0;
    case KnownHostStatus::Changed:
      set_error(messages::kHostKeyChanged, host, port, file);
      return -1;
    case KnownHostStatus::Revoked:
      set_error(messages::kHostKeyRevoked, host, port, file);
      return -1;
    case KnownHostStatus::CheckFailed:
      set_error(messages::kHostKeyUncheckable, host, port, file);
      return -1;
    case KnownHostStatus::Unknown:
      break;
  }
  // Only an Unknown host gets this far; accept_new_host_key therefore cannot override a changed or
  // revoked key.
  if (!config_.accept_new_host_key) {
    set_error(messages::kHostUnknown, host, port, file);
    return -1;
  }
  // A new key that cannot be recorded fails the check, even though the configuration accepts new
  // keys.
  if (!file_.append(file, presented.key, presented.length, *presented.kind,
                    config_.hash_known_hosts)) {
    set_error(messages::kHostNotAdded, host, port, file);
    return -1;
  }
  return 0;
}

}  // namespace tarnwick
