// Logging the session in with the credentials of the configuration.
#pragma once

#include <libssh2.h>

#include <cstdint>

#include "session/config/config.h"
#include "session/login/key_file.h"

namespace tarnwick {

// Tries, in order: the ssh-agent (when asked for), then a private key (text before file) or else
// the password, which falls back to keyboard-interactive where the server wants that instead.
// The auth word of each method is published as it is tried, so a refusal names the last one.
// key_file holds the text of config.private_key, loaded when that is the key to use, and
// certificate (when not null) that of config.certificate, offered as the key's public half.
// Returns 0 when logged in, else -1 with the message set.
int32_t authenticate(LIBSSH2_SESSION* session, const ConnectionConfig& config,
                     const KeyFileText& key_file,
                     const KeyFileText* certificate = nullptr) noexcept;

}  // namespace tarnwick
