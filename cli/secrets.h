// Completes the password or key passphrase from the environment or an interactive prompt.
#pragma once

#include <string>

#include "connection_settings.h"

namespace cli {

inline constexpr const char* kPasswordVariable = "TARNWICK_PASSWORD";
inline constexpr const char* kPassphraseVariable = "TARNWICK_PASSPHRASE";

enum class SecretsStatus { Ready, Missing, Interrupted };

// A variable that is set wins over the --config file. A secret still missing is asked for when
// stdin is a terminal; a password is then required, a passphrase only for an encrypted key.
// Missing leaves a message in error. password_typed tells that the password came from the prompt.
SecretsStatus complete_secrets(ConnectionSettings& settings, std::string& error,
                               bool& password_typed);

// After the server refused a typed password: asks once more, as ssh does.
SecretsStatus ask_password_again(ConnectionSettings& settings, std::string& error);

}  // namespace cli
