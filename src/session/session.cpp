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
#include "session/jump/channel_transport.h"
#include "session/jump/jump_config.h"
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

// Which end of the connection a session is: the target, or the jump host on the way to it.
enum class End { Target, JumpHost };

// The TCP connection to one end. 0, or -1 with the message set.
int32_t connect_socket(const ConnectionConfig& config, platform::SocketHandle& sock) noexcept {
  switch (platform::connect_tcp(config.host, config.port, config.timeout_ms, sock)) {
    case platform::ConnectResult::Connected:
      return 0;
    case platform::ConnectResult::Unresolved:
      set_error(messages::kHostUnresolved, config.host);
      return -1;
    case platform::ConnectResult::Unreachable:
      set_error(messages::kNoConnection, config.host, config.port);
      return -1;
  }
  return -1;
}

// A session made for one end, blocking with the time-out and asking for compression when the
// end's configuration does; null with the message set.
LIBSSH2_SESSION* new_session(const ConnectionConfig& config) noexcept {
  LIBSSH2_SESSION* session =
      libssh2_session_init_ex(wiping_alloc, wiping_free, wiping_realloc, nullptr);
  if (session == nullptr) {
    set_error(messages::kSessionInit);
    return nullptr;
  }
  libssh2_session_set_blocking(session, 1);
  libssh2_session_set_timeout(session, config.timeout_ms);
  // The first login request follows the service request at once, a round trip sooner; the host
  // key is still checked before any login call, so no unknown server sees a credential.
  libssh2_session_flag(session, LIBSSH2_FLAG_USERAUTH_PIPELINE, 1);
  apply_method_preferences(session);
  if (config.compression) request_compression(session);
  return session;
}

// What both ends run, by the same rules: the handshake, the host-key check, then the login. The
// check comes before any credential is offered, so a wrong server never sees the password. 0, or
// -1 with the message set; *auth_refused tells a refused login from the other failures.
int32_t shake_hands_and_log_in(LIBSSH2_SESSION* session, platform::SocketHandle sock,
                               ConnectionConfig& config, End end, bool* auth_refused) noexcept {
  HostKeyCheck host_key_check(config);
  if (host_key_check.prepare(session) != 0) {
    return -1;
  }

  const int handshake = libssh2_session_handshake(session, static_cast<libssh2_socket_t>(sock));
  if (handshake != 0) {
    set_error(messages::kHandshakeFailed, handshake, config.host, config.port);
    return -1;
  }

  const char* banner = libssh2_session_banner_get(session);
  char fingerprint[kFingerprintCapacity];
  format_fingerprint(libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA1), fingerprint,
                     sizeof fingerprint);
  PresentedHostKey presented;
  read_presented_host_key(session, presented);
  if (end == End::Target) {
    publish_server_identity(banner != nullptr ? banner : "", fingerprint, presented.type_name,
                            presented.fingerprint_sha256);
  } else {
    publish_jump_identity(fingerprint);
  }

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
  // The login publishes the method it tries as the session's; the jump host's is its own.
  SessionDescription before;
  if (end == End::JumpHost) read_description(before);
  const int32_t auth = authenticate(session, config, key_file, &certificate);
  config.wipe_secrets();
  if (end == End::JumpHost) {
    SessionDescription after;
    read_description(after);
    publish_jump_auth(after.auth);
    publish_auth(before.auth);
  }
  if (auth != 0) {
    *auth_refused = true;
    return -1;
  }
  return 0;
}

// Logs in to the jump host on a new connection and opens the channel to the target, into
// handles (sock, jump_session, jump_channel). 0, or -1 with a message that names the jump host.
int32_t reach_through_jump_host(SessionHandles& handles, const ConnectionConfig& target) noexcept {
  ConnectionConfig jump;
  make_jump_config(target, jump);
  if (connect_socket(jump, handles.sock) != 0) {
    name_jump_host_in_error(jump);
    return -1;
  }
  handles.jump_session = new_session(jump);
  if (handles.jump_session == nullptr) {
    name_jump_host_in_error(jump);
    return -1;
  }
  use_acknowledging_receive(handles.jump_session);
  bool refused = false;
  if (shake_hands_and_log_in(handles.jump_session, handles.sock, jump, End::JumpHost, &refused) !=
      0) {
    name_jump_host_in_error(jump);
    return -1;
  }
  handles.jump_channel = open_jump_channel(handles.jump_session, target.host, target.port);
  if (handles.jump_channel == nullptr) {
    set_error(messages::kJumpChannelRefused, jump.host, target.host, target.port);
    return -1;
  }
  return 0;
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
  handles.transfers = config.transfers;
  handles.rate_limit = config.rate_limit;
  publish_show_host_key(checks_host_keys(config));
  publish_show_session_error(config.session_error);
  publish_error_detail(config.error_detail);
  publish_jump(config.jump.host, config.jump.user[0] != '\0' ? config.jump.user : config.user,
               config.jump.port);

  if (!g_ssh_inited) {
    use_wiping_heap_for_openssl();
    if (libssh2_init(0) != 0) {
      set_error(messages::kLibssh2Init);
      return -1;
    }
    g_ssh_inited = true;
  }

  const bool through_jump = uses_jump_host(config);
  if (through_jump ? reach_through_jump_host(handles, config) != 0
                   : connect_socket(config, handles.sock) != 0) {
    return -1;
  }

  handles.session = new_session(config);
  if (handles.session == nullptr) {
    return -1;
  }
  if (through_jump) {
    run_over_jump_channel(handles.session, handles.jump_session, handles.jump_channel, handles.sock,
                          config.timeout_ms);
  } else {
    use_acknowledging_receive(handles.session);
  }
  if (shake_hands_and_log_in(handles.session, handles.sock, config, End::Target, auth_refused) !=
      0) {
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
