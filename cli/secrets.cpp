/*
 * Fills in the secret a login still lacks. Environment variables are applied first; then a private
 * key calls for at most a passphrase, and a password is considered only without a key. Both public
 * functions prompt through one helper, which turns the outcome into a status and, for Missing, a
 * message.
 */
#include "secrets.h"

#include <cstdio>
#include <cstdlib>

#include "interrupt.h"
#include "key_file.h"
#include "secret_prompt.h"

namespace cli {

namespace {

constexpr const char* kNoTerminal =
    " (there is no prompt because standard input is not a terminal)";

// An unset variable leaves secret as it was, while one set to empty text still replaces it.
void take_variable(const char* name, std::optional<std::string>& secret) {
  if (const char* value = std::getenv(name)) secret = value;
}

SecretsStatus ask(const std::string& prompt, std::optional<std::string>& secret,
                  const std::string& missing, std::string& error) {
  if (!stdin_is_terminal()) {
    error = missing + kNoTerminal;
    return SecretsStatus::Missing;
  }
  secret = prompt_secret(prompt);
  if (secret) return SecretsStatus::Ready;
  // prompt_secret returns nullopt for Ctrl-C and for end of input alike; the interrupt flag tells
  // them apart.
  if (interrupted()) return SecretsStatus::Interrupted;
  error = missing;
  return SecretsStatus::Missing;
}

std::string password_prompt(const ConnectionSettings& s) {
  return "Password for " + s.user.value_or("") + "@" + s.host.value_or("") + ": ";
}

}  // namespace

SecretsStatus complete_secrets(ConnectionSettings& s, std::string& error, bool& password_typed) {
  password_typed = false;
  take_variable(kPasswordVariable, s.password);
  take_variable(kPassphraseVariable, s.passphrase);
  if (s.private_key) {
    if (s.passphrase || !key_file_is_encrypted(*s.private_key)) return SecretsStatus::Ready;
    return ask("Passphrase for key '" + *s.private_key + "': ", s.passphrase,
               "key '" + *s.private_key + "' is encrypted: set " + kPassphraseVariable, error);
  }
  if (s.password) return SecretsStatus::Ready;
  const SecretsStatus status =
      ask(password_prompt(s), s.password,
          std::string("no password: set ") + kPasswordVariable + " or log in with -i KEY", error);
  // log_in asks again only for a typed password, so one from the environment or the file must
  // leave this false.
  password_typed = status == SecretsStatus::Ready;
  return status;
}

SecretsStatus ask_password_again(ConnectionSettings& s, std::string& error) {
  if (s.password) wipe(*s.password);
  std::fputs("Permission denied, please try again.\n", stderr);
  return ask(password_prompt(s), s.password, "no password", error);
}

}  // namespace cli
