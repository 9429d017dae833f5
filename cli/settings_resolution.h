// Where the settings of a run come from, weakest first: the Host blocks of ~/.ssh/config (or -F,
// after the -o directives), then the --config file, then the command line. The user defaults to
// the local login name.
#pragma once

#include <string>

#include "connection_settings.h"
#include "invocation.h"

namespace cli {

// Returns an error text for a usage failure, empty on success.
std::string resolve_settings(const Invocation& invocation, ConnectionSettings& settings);

// With a certificate, the identity goes to the library as key text and certificate text
// (private_key_data, public_key_data) in place of the key's path. Returns a failure text or "".
std::string load_certificate(ConnectionSettings& settings, const Identity& identity);

// The settings as "key value" lines, as ssh -G shows them (secrets never shown).
void print_settings(const ConnectionSettings& settings);

}  // namespace cli
