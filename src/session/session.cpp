#include "session/session.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/capacities.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/json.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/state.h"
#include "session/config.h"
#include "session/description.h"
#include "session/method_preferences.h"

namespace tarnwick {

namespace {

constexpr int kDisconnectByApplication = 11;  // SSH_DISCONNECT_BY_APPLICATION
constexpr std::size_t kSha1Length = 20;
constexpr const char kAuthPublicKey[] = "publickey";
constexpr const char kAuthPassword[] = "password";
constexpr const char kFallbackHome[] = "/";

// Releases whatever part of a session exists; serves a full session and a half-built one alike.
// Writes no log line and ignores the results of its calls.
void teardown() noexcept {
  // The goodbye goes first, then the socket stops both ways: the SFTP shutdown below would
  // otherwise close its channel and wait a round trip for the server's answer, on a session
  // that ends anyway. libssh2 then frees the channel without waiting.
  if (g_session != nullptr) {
    libssh2_session_disconnect_ex(g_session, kDisconnectByApplication, "bye", "");
  }
  if (g_sock != -1) shutdown(g_sock, SHUT_RDWR);
  if (g_sftp != nullptr) {
    libssh2_sftp_shutdown(g_sftp);
    g_sftp = nullptr;
  }
  if (g_session != nullptr) {
    libssh2_session_free(g_session);
    g_session = nullptr;
  }
  if (g_sock != -1) {
    close(g_sock);
    g_sock = -1;
  }
  g_connected.store(0);
}

// Frees a getaddrinfo list on every path out of the connect attempt.
class AddressList {
 public:
  AddressList(const char* host, int32_t port) noexcept {
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port_text, &hints, &list_) != 0) list_ = nullptr;
  }
  ~AddressList() {
    if (list_ != nullptr) freeaddrinfo(list_);
  }
  const addrinfo* first() const noexcept { return list_; }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

 private:
  addrinfo* list_ = nullptr;
};

// Tries each address once, in resolver order; the socket time-outs also bound a blocking connect.
int connect_first(const addrinfo* list, int32_t timeout_ms) noexcept {
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // SSH sends many small packets that wait on an answer (the handshake, every SFTP request):
    // with Nagle's algorithm each would wait for a delayed ACK first.
    const int no_delay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    close(fd);
  }
  return -1;
}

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

int authenticate(const ConnectionConfig& config) noexcept {
  const auto user_len = static_cast<unsigned int>(std::strlen(config.user));
  if (config.private_key[0] != '\0') {
    publish_auth(kAuthPublicKey);
    // A null public-key path lets libssh2 derive the public key from the private-key file.
    return libssh2_userauth_publickey_fromfile_ex(
        g_session, config.user, user_len, nullptr, config.private_key,
        config.passphrase[0] != '\0' ? config.passphrase : nullptr);
  }
  publish_auth(kAuthPassword);
  return libssh2_userauth_password_ex(g_session, config.user, user_len, config.password,
                                      static_cast<unsigned int>(std::strlen(config.password)),
                                      nullptr);
}

// The part of a connect that runs under g_lock. Returns 0 with the session open, else -1 with the
// message set; *auth_refused tells the caller to log the refused login once the lock is released.
int32_t open_session(ConnectionConfig& config, bool* auth_refused) noexcept {
  if (g_connected.load() != 0) teardown();

  if (g_ssh_inited == 0) {
    if (libssh2_init(0) != 0) {
      set_error("libssh2_init failed");
      return -1;
    }
    g_ssh_inited = 1;
  }

  {
    AddressList addresses(config.host, config.port);
    if (addresses.first() == nullptr) {
      set_error("cannot resolve host '%s'", config.host);
      return -1;
    }
    g_sock = connect_first(addresses.first(), config.timeout_ms);
    if (g_sock == -1) {
      set_error("cannot connect to %s:%d", config.host, config.port);
      return -1;
    }
  }

  g_session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (g_session == nullptr) {
    teardown();
    set_error("libssh2_session_init failed");
    return -1;
  }
  libssh2_session_set_blocking(g_session, 1);
  libssh2_session_set_timeout(g_session, config.timeout_ms);
  apply_method_preferences(g_session);

  const int handshake = libssh2_session_handshake(g_session, g_sock);
  if (handshake != 0) {
    teardown();
    set_error("SSH handshake failed (%d) - is %s:%d an SSH server?", handshake, config.host,
              config.port);
    return -1;
  }

  const char* banner = libssh2_session_banner_get(g_session);
  char fingerprint[kFingerprintCapacity];
  format_fingerprint(libssh2_hostkey_hash(g_session, LIBSSH2_HOSTKEY_HASH_SHA1), fingerprint,
                     sizeof fingerprint);
  publish_server_identity(banner != nullptr ? banner : "", fingerprint);

  // Checked before any credential is offered, so a wrong server never sees the password.
  if (config.fingerprint[0] != '\0' && std::strcmp(config.fingerprint, fingerprint) != 0) {
    teardown();
    set_error("host key of %s:%d does not match the expected fingerprint", config.host,
              config.port);
    return -1;
  }

  const int auth = authenticate(config);
  config.wipe_secrets();
  if (auth != 0) {
    teardown();
    set_error("authentication failed for user '%s' (%s)", config.user,
              config.private_key[0] != '\0' ? kAuthPublicKey : kAuthPassword);
    *auth_refused = true;
    return -1;
  }

  g_sftp = libssh2_sftp_init(g_session);
  if (g_sftp == nullptr) {
    teardown();
    set_error("server accepted the login but refused the SFTP subsystem");
    return -1;
  }

  char home[kRemoteNameBuffer];
  const int n = libssh2_sftp_symlink_ex(g_sftp, ".", 1, home,
                                        static_cast<unsigned int>(kRemoteNameOffer),
                                        LIBSSH2_SFTP_REALPATH);
  if (n > 0) {
    home[n] = '\0';
  } else {
    std::snprintf(home, sizeof home, "%s", kFallbackHome);
  }
  publish_session(config.host, config.user, config.port, home);
  g_connected.store(1);
  return 0;
}

}  // namespace

int32_t session_connect(const char* config_json) noexcept {
  ensure_locks();
  clear_error();
  ConnectionConfig config;
  if (parse_config(config_json, config) != 0) return -1;

  bool auth_refused = false;
  SessionDescription opened;
  LockGuard guard(g_lock);
  const int32_t result = open_session(config, &auth_refused);
  // Taken while the lock is still held, so the line shows this session even if another connect
  // starts the moment the lock is released.
  if (result == 0) read_description(opened);
  guard.unlock();

  if (result == 0) {
    log_add(fmt::kLogConnected, config.user, config.host, config.port, opened.auth, opened.home);
  } else if (auth_refused) {
    log_add(fmt::kLogAuthFailed, config.user, config.host, config.port);
  }
  return result;
}

int32_t session_disconnect() noexcept {
  ensure_locks();
  LockGuard guard(g_lock);
  if (g_connected.load() != 0) log_add(fmt::kLogDisconnect, g_user, g_host, g_port);
  teardown();
  return 0;
}

int32_t session_is_connected() noexcept { return g_connected.load() != 0 ? 1 : 0; }

const char* session_describe() noexcept {
  ensure_locks();
  SessionDescription d;
  read_description(d);
  char host[kEscapeShort];
  char user[kEscapeShort];
  char banner[kEscapeShort];
  char home[kEscapeMedium];
  json_escape(host, sizeof host, d.host);
  json_escape(user, sizeof user, d.user);
  json_escape(banner, sizeof banner, d.banner);
  json_escape(home, sizeof home, d.home);
  std::snprintf(g_info, sizeof g_info, fmt::kSessionInfo,
                g_connected.load() != 0 ? "true" : "false", host, d.port, user, banner,
                d.fingerprint, home, d.auth);
  return g_info;
}

}  // namespace tarnwick
