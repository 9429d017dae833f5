#include "session/jump/jump_config.h"

#include <cstdio>

#include "core/error.h"

namespace tarnwick {

namespace {

template <std::size_t N>
void copy_text(char (&dst)[N], const char* src) noexcept {
  std::snprintf(dst, N, "%s", src);
}

}  // namespace

bool uses_jump_host(const ConnectionConfig& config) noexcept { return config.jump.host[0] != '\0'; }

void make_jump_config(const ConnectionConfig& target, ConnectionConfig& jump) noexcept {
  const JumpSettings& from = target.jump;
  copy_text(jump.host, from.host);
  copy_text(jump.user, from.user[0] != '\0' ? from.user : target.user);
  jump.port = from.port;
  copy_text(jump.password, from.password);
  copy_text(jump.private_key, from.private_key);
  copy_text(jump.passphrase, from.passphrase);
  jump.agent = from.agent;
  copy_text(jump.known_hosts, from.known_hosts);
  copy_text(jump.fingerprint, from.fingerprint);
  jump.timeout_ms = target.timeout_ms;
  jump.accept_new_host_key = target.accept_new_host_key;
  jump.hash_known_hosts = target.hash_known_hosts;
}

void name_jump_host_in_error(const ConnectionConfig& jump) noexcept {
  const char* host = jump.host;
  const int port = jump.port;
  const MessageId id = last_error_id();
  switch (id) {
    case MessageId::FingerprintMismatch:
      set_error(messages::kJumpFingerprintMismatch, host, port);
      return;
    case MessageId::HostKeyChanged:
      set_error(messages::kJumpHostKeyChanged, host, port, jump.known_hosts);
      return;
    case MessageId::HostKeyRevoked:
      set_error(messages::kJumpHostKeyRevoked, host, port, jump.known_hosts);
      return;
    case MessageId::HostUnknown:
      set_error(messages::kJumpHostUnknown, host, port, jump.known_hosts);
      return;
    default:
      break;
  }
  KeptErrors kept;
  read_kept_errors(kept);
  const char* reason = kept.session;
  switch (message_entry(id).kind) {
    case MessageKind::KnownHosts:
      set_error(messages::kJumpKnownHosts, host, reason);
      break;
    case MessageKind::Authentication:
      set_error(messages::kJumpLoginRefused, host, reason);
      break;
    default:
      set_error(messages::kJumpUnreachable, host, reason);
      break;
  }
}

}  // namespace tarnwick
