#include "session/login/authentication.h"

#include <cstring>

#include "core/error.h"
#include "session/description.h"
#include "session/login/agent_login.h"
#include "session/login/keyboard_interactive.h"

namespace tarnwick {

namespace {

constexpr const char kAuthAgent[] = "agent";
constexpr const char kAuthPublicKey[] = "publickey";
constexpr const char kAuthPassword[] = "password";
constexpr const char kAuthKeyboardInteractive[] = "keyboard-interactive";

void set_refused(const ConnectionConfig& config, const char* auth) noexcept {
  set_error(messages::kLoginRefused, config.user, auth);
}

// The public half offered with the private key: a certificate file's text, else (with key text)
// public_key_data, else none (null), and libssh2 derives it from the private key. A certificate
// that was asked for but could not be read leaves nothing to offer: missing is then true.
struct PublicKeyText {
  const char* text = nullptr;
  std::size_t size = 0;
  bool missing = false;
};

PublicKeyText public_key_text(const ConnectionConfig& config, const KeyFileText* certificate,
                              bool key_text) noexcept {
  if (config.certificate[0] != '\0') {
    if (certificate == nullptr || !certificate->loaded()) return {nullptr, 0, true};
    return {certificate->data(), certificate->size(), false};
  }
  if (!key_text || config.public_key_data[0] == '\0') return {};
  return {config.public_key_data, std::strlen(config.public_key_data), false};
}

int32_t key_data_login(LIBSSH2_SESSION* session, const ConnectionConfig& config,
                       const PublicKeyText& public_key) noexcept {
  publish_auth(kAuthPublicKey);
  if (public_key.missing) {
    set_refused(config, kAuthPublicKey);
    return -1;
  }
  const int rc = libssh2_userauth_publickey_frommemory(
      session, config.user, std::strlen(config.user), public_key.text, public_key.size,
      config.private_key_data, std::strlen(config.private_key_data),
      config.passphrase[0] != '\0' ? config.passphrase : nullptr);
  if (rc == 0) return 0;
  if (rc == LIBSSH2_ERROR_FILE) {
    set_error(messages::kKeyDataUnreadable);
  } else {
    set_refused(config, kAuthPublicKey);
  }
  return -1;
}

int32_t key_file_login(LIBSSH2_SESSION* session, const ConnectionConfig& config,
                       const KeyFileText& key_file, const PublicKeyText& public_key) noexcept {
  publish_auth(kAuthPublicKey);
  // Nothing to offer: the server never sees a key, but to the caller it is the same refusal,
  // unless the host asked for the reasons of failures: then it is the local key file that failed.
  // A certificate file that cannot be read stays a refused login, as without the reasons.
  if (!key_file.loaded() && error_detail_on()) {
    set_error(key_file.failure(), messages::kKeyFileUnreadable, config.private_key);
    return -1;
  }
  if (!key_file.loaded() || public_key.missing) {
    set_refused(config, kAuthPublicKey);
    return -1;
  }
  // The file's text, read by us (see key_file.h).
  const int rc = libssh2_userauth_publickey_frommemory(
      session, config.user, std::strlen(config.user), public_key.text, public_key.size,
      key_file.data(), key_file.size(), config.passphrase[0] != '\0' ? config.passphrase : nullptr);
  if (rc == 0) return 0;
  set_refused(config, kAuthPublicKey);
  return -1;
}

int32_t password_login(LIBSSH2_SESSION* session, const ConnectionConfig& config) noexcept {
  publish_auth(kAuthPassword);
  const int rc = libssh2_userauth_password_ex(
      session, config.user, static_cast<unsigned int>(std::strlen(config.user)), config.password,
      static_cast<unsigned int>(std::strlen(config.password)), nullptr);
  if (rc == 0) return 0;
  if (rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED ||
      !server_wants_keyboard_interactive(session, config.user)) {
    set_refused(config, kAuthPassword);
    return -1;
  }
  publish_auth(kAuthKeyboardInteractive);
  switch (keyboard_interactive_login(session, config.user, config.password)) {
    case KeyboardInteractiveLogin::LoggedIn:
      return 0;
    case KeyboardInteractiveLogin::NeedsPerson:
      set_error(messages::kNeedsPerson);
      return -1;
    case KeyboardInteractiveLogin::Refused:
      break;
  }
  set_refused(config, kAuthKeyboardInteractive);
  return -1;
}

}  // namespace

int32_t authenticate(LIBSSH2_SESSION* session, const ConnectionConfig& config,
                     const KeyFileText& key_file, const KeyFileText* certificate) noexcept {
  const bool has_key = config.private_key_data[0] != '\0' || config.private_key[0] != '\0';
  if (config.agent) {
    publish_auth(kAuthAgent);
    const AgentLogin agent = agent_login(session, config.user);
    if (agent == AgentLogin::LoggedIn) return 0;
    // The agent alone was asked for: its own reason is the whole story.
    if (!has_key && config.password[0] == '\0') {
      if (agent == AgentLogin::NoAgent) {
        set_error(messages::kNoAgent);
      } else if (agent == AgentLogin::Failed) {
        set_error(messages::kAgentBroken);
      } else {
        set_error(messages::kAgentIdentitiesRefused, config.user);
      }
      return -1;
    }
  }
  // A configured key means the password is never tried.
  if (config.private_key_data[0] != '\0') {
    return key_data_login(session, config, public_key_text(config, certificate, true));
  }
  if (config.private_key[0] != '\0') {
    return key_file_login(session, config, key_file, public_key_text(config, certificate, false));
  }
  return password_login(session, config);
}

}  // namespace tarnwick
