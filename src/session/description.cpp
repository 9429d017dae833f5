/*
 * Keeps a process-wide set of session description fields and moves them in and out under one lock.
 * A connect fills the set in stages, each publish call replacing its own group of fields in a
 * single hold. read_description then copies the whole set in one hold, so a reader may see a
 * connect between two stages but never inside one. Apart from the host-key and jump fields, which
 * are emptied when an attempt starts, a text keeps its last published value until it is published
 * again.
 */
#include "session/description.h"

#include <cstdio>
#include <cstring>

#include "core/locks.h"
#include "session/config/config.h"

namespace tarnwick {

namespace {
// Written by a connect under g_lock, read by sftp_client_session_info without it; every access
// under the description lock.
char g_host[kHostCapacity];
char g_user[kUserCapacity];
int32_t g_port = kDefaultPort;
char g_banner[kBannerCapacity];
char g_fingerprint[kFingerprintCapacity];
char g_auth[kAuthCapacity];
char g_home[kHomeCapacity];

// A leaf (core/locks.h): it guards only plain copies.
OrderedMutex g_description_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Leaf};

// Kept beside the fields of the session description; only this file reads or writes them.
char g_host_key_type[kHostKeyTypeCapacity];
char g_fingerprint_sha256[kFingerprintSha256Capacity];
bool g_show_host_key = false;
bool g_show_session_error = false;
bool g_show_jump = false;
char g_jump_host[kHostCapacity];
char g_jump_user[kUserCapacity];
int32_t g_jump_port = kDefaultPort;
char g_jump_fingerprint[kFingerprintCapacity];
char g_jump_auth[kAuthCapacity];

// N is deduced from the destination array, so the bound cannot disagree with its size. Longer text
// is cut and still terminated: with N = 4, "abcdef" is stored as "abc". src must not be null.
template <std::size_t N>
void copy_text(char (&dst)[N], const char* src) noexcept {
  std::snprintf(dst, N, "%s", src);
}
}  // namespace

void publish_server_identity(const char* banner, const char* fingerprint, const char* host_key_type,
                             const char* fingerprint_sha256) noexcept {
  LockGuard guard(g_description_lock);
  copy_text(g_banner, banner);
  copy_text(g_fingerprint, fingerprint);
  copy_text(g_host_key_type, host_key_type);
  copy_text(g_fingerprint_sha256, fingerprint_sha256);
}

void publish_show_host_key(bool show) noexcept {
  LockGuard guard(g_description_lock);
  g_show_host_key = show;
  // A new attempt has seen no key yet; the last attempt's key must not pass for this server's.
  g_host_key_type[0] = '\0';
  // Clearing the first byte is enough to make the text empty; the older bytes behind it stay in
  // the array.
  g_fingerprint_sha256[0] = '\0';
}

void publish_show_session_error(bool show) noexcept {
  LockGuard guard(g_description_lock);
  g_show_session_error = show;
}

void publish_auth(const char* auth) noexcept {
  LockGuard guard(g_description_lock);
  copy_text(g_auth, auth);
}

void publish_session(const char* host, const char* user, int32_t port, const char* home) noexcept {
  LockGuard guard(g_description_lock);
  copy_text(g_host, host);
  copy_text(g_user, user);
  g_port = port;
  copy_text(g_home, home);
}

void publish_jump(const char* host, const char* user, int32_t port) noexcept {
  LockGuard guard(g_description_lock);
  // An empty host turns the jump section off, while the user and port are still overwritten.
  g_show_jump = host[0] != '\0';
  copy_text(g_jump_host, host);
  copy_text(g_jump_user, user);
  g_jump_port = port;
  // Emptied in the same hold that sets the new name, so no reader can pair this jump host with the
  // previous one's fingerprint or login.
  g_jump_fingerprint[0] = '\0';
  g_jump_auth[0] = '\0';
}

void publish_jump_identity(const char* fingerprint) noexcept {
  LockGuard guard(g_description_lock);
  copy_text(g_jump_fingerprint, fingerprint);
}

void publish_jump_auth(const char* auth) noexcept {
  LockGuard guard(g_description_lock);
  copy_text(g_jump_auth, auth);
}

void read_description(SessionDescription& out) noexcept {
  LockGuard guard(g_description_lock);
  // Whole arrays are copied, sized by the destination. This relies on each global and its
  // SessionDescription member being declared with the same capacity constant; enlarging only the
  // member would read past the global.
  std::memcpy(out.host, g_host, sizeof out.host);
  std::memcpy(out.user, g_user, sizeof out.user);
  out.port = g_port;
  std::memcpy(out.banner, g_banner, sizeof out.banner);
  std::memcpy(out.fingerprint, g_fingerprint, sizeof out.fingerprint);
  std::memcpy(out.auth, g_auth, sizeof out.auth);
  std::memcpy(out.home, g_home, sizeof out.home);
  std::memcpy(out.host_key_type, g_host_key_type, sizeof out.host_key_type);
  std::memcpy(out.fingerprint_sha256, g_fingerprint_sha256, sizeof out.fingerprint_sha256);
  out.show_host_key = g_show_host_key;
  out.show_session_error = g_show_session_error;
  out.show_jump = g_show_jump;
  std::memcpy(out.jump_host, g_jump_host, sizeof out.jump_host);
  std::memcpy(out.jump_user, g_jump_user, sizeof out.jump_user);
  out.jump_port = g_jump_port;
  std::memcpy(out.jump_fingerprint, g_jump_fingerprint, sizeof out.jump_fingerprint);
  std::memcpy(out.jump_auth, g_jump_auth, sizeof out.jump_auth);
}

}  // namespace tarnwick
