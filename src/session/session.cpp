#include "session/session.h"

#include <cstdio>
#include <cstring>

#include "core/capacities.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/network.h"
#include "session/config/config.h"
#include "session/description.h"
#include "session/host_keys/host_key_check.h"
#include "session/login/authentication.h"
#include "session/login/key_file.h"
#include "session/login/wiping_allocator.h"
#include "session/session_health.h"
#include "session/session_info_json.h"
#include "session/session_lock.h"
#include "session/transport/acknowledging_receive.h"
#include "session/transport/method_preferences.h"

namespace tarnwick {

namespace {

constexpr std::size_t kSha1Length = 20;
constexpr const char kFallbackHome[] = "/";

// libssh2's global state is set up once, under g_lock, and never torn down.
bool g_ssh_inited = false;

void format_fingerprint(const char* hash, char* out, std::size_t capacity) noexcept {
  if (hash == nullptr) {
    out[0] = '\0';
    return;
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < kSha1Length; ++i) {
    n += std::snprintf(out + n, capacity - n, i == 0 ? "%02x" : ":%02x",
                       static_cast<unsigned char>(hash[i]));
  }
}

// The part of a connect that runs under g_lock. Returns 0 with the session open, else -1 with the
// message set; *auth_refused tells the caller to log the refused login once the lock is released.
// The connection is built in a local: a step that fails returns, and the local releases whatever
// the steps before it made.
int32_t open_session(SessionOwner& owner, ConnectionConfig& config, bool* auth_refused) noexcept {
  if (session_open()) owner.close();
  Connection connection(owner);
  SessionHandles& handles = connection.handles();
  handles.strict_listing = config.strict_listing;
  handles.trees = config.trees;
  handles.rate_limit = config.rate_limit;
  publish_show_host_key(checks_host_keys(config));
  publish_show_session_error(config.session_error);

  if (!g_ssh_inited) {
    use_wiping_heap_for_openssl();
    if (libssh2_init(0) != 0) {
      set_error(messages::kLibssh2Init);
      return -1;
    }
    g_ssh_inited = true;
  }

  switch (platform::connect_tcp(config.host, config.port, config.timeout_ms, handles.sock)) {
    case platform::ConnectResult::Connected:
      break;
    case platform::ConnectResult::Unresolved:
      set_error(messages::kHostUnresolved, config.host);
      return -1;
    case platform::ConnectResult::Unreachable:
      set_error(messages::kNoConnection, config.host, config.port);
      return -1;
  }

  handles.session = libssh2_session_init_ex(wiping_alloc, wiping_free, wiping_realloc, nullptr);
  if (handles.session == nullptr) {
    set_error(messages::kSessionInit);
    return -1;
  }
  libssh2_session_set_blocking(handles.session, 1);
  libssh2_session_set_timeout(handles.session, config.timeout_ms);
  use_acknowledging_receive(handles.session);
  apply_method_preferences(handles.session);
  if (config.compression) request_compression(handles.session);

  HostKeyCheck host_key_check(config);
  if (host_key_check.prepare(handles.session) != 0) {
    return -1;
  }

  const int handshake =
      libssh2_session_handshake(handles.session, static_cast<libssh2_socket_t>(handles.sock));
  if (handshake != 0) {
    set_error(messages::kHandshakeFailed, handshake, config.host, config.port);
    return -1;
  }

  const char* banner = libssh2_session_banner_get(handles.session);
  char fingerprint[kFingerprintCapacity];
  format_fingerprint(libssh2_hostkey_hash(handles.session, LIBSSH2_HOSTKEY_HASH_SHA1), fingerprint,
                     sizeof fingerprint);
  PresentedHostKey presented;
  read_presented_host_key(handles.session, presented);
  publish_server_identity(banner != nullptr ? banner : "", fingerprint, presented.type_name,
                          presented.fingerprint_sha256);

  // Checked before any credential is offered, so a wrong server never sees the password.
  if (host_key_check.verify(presented, fingerprint) != 0) {
    return -1;
  }

  // Read here, not by libssh2 (see key_file.h). Key text in the configuration wins over the file.
  // A file that cannot be read is refused by the login like a key the server refuses.
  KeyFileText key_file;
  if (config.private_key[0] != '\0' && config.private_key_data[0] == '\0') {
    key_file.load(config.private_key);
  }
  // Read the same way: a certificate file names no secret, but the same rules keep a FIFO or a
  // device from blocking the connect.
  KeyFileText certificate;
  if (config.certificate[0] != '\0') certificate.load(config.certificate);
  const int32_t auth = authenticate(handles.session, config, key_file, &certificate);
  config.wipe_secrets();
  if (auth != 0) {
    *auth_refused = true;
    return -1;
  }

  LIBSSH2_SFTP*& sftp = handles.sftp[kMainSftpChannel];
  sftp = libssh2_sftp_init(handles.session);
  if (sftp == nullptr) {
    set_error(messages::kSftpRefused);
    return -1;
  }

  char home[kRemoteNameBuffer];
  begin_session_calls(handles);
  const int n = libssh2_sftp_symlink_ex(
      sftp, ".", 1, home, static_cast<unsigned int>(kRemoteNameOffer), LIBSSH2_SFTP_REALPATH);
  if (n > 0) {
    home[n] = '\0';
  } else {
    // Not a failure of the connect; but a lookup that timed out leaves the session lost.
    note_session_failure(handles, NeededHandle::Sftp);
    std::snprintf(home, sizeof home, "%s", kFallbackHome);
  }
  publish_session(config.host, config.user, config.port, home);
  owner.install(connection);
  return 0;
}

}  // namespace

int32_t session_connect(const char* config_json) noexcept {
  clear_error();
  ConnectionConfig config;
  if (parse_config(config_json, config) != 0) return -1;

  bool auth_refused = false;
  SessionDescription opened;
  SessionOwner owner;
  const int32_t result = open_session(owner, config, &auth_refused);
  // Taken while the lock is still held, so the line shows this session even if another connect
  // starts the moment the lock is released.
  if (result == 0) read_description(opened);
  owner.release();

  if (result == 0) {
    log_add(formats::kLogConnected, config.user, config.host, config.port, opened.auth,
            opened.home);
  } else if (auth_refused) {
    log_add(formats::kLogAuthFailed, config.user, config.host, config.port);
  }
  return result;
}

int32_t session_disconnect() noexcept {
  SessionOwner owner;
  if (session_open()) {
    SessionDescription closing;
    read_description(closing);
    log_add(formats::kLogDisconnect, closing.user, closing.host, closing.port);
  }
  owner.close();
  return 0;
}

int32_t session_is_connected() noexcept { return session_open() ? 1 : 0; }

const char* session_describe() noexcept {
  SessionDescription d;
  read_description(d);
  KeptErrors kept;
  if (d.show_session_error) read_kept_errors(kept);
  write_session_info(d, session_open(), g_info, sizeof g_info,
                     d.show_session_error ? &kept : nullptr);
  return g_info;
}

}  // namespace tarnwick
