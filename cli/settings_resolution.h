// Where the settings of a run come from, weakest first: the Host blocks of ~/.ssh/config (or -F),
// then the --config file, then the command line. The user defaults to the local login name.
#pragma once

#include <string>

#include "invocation.h"
#include "connection_settings.h"

namespace cli {

// Returns an error text for a usage failure, empty on success.
std::string resolve_settings(const Invocation& invocation, ConnectionSettings& settings);

// The settings as "key value" lines, as ssh -G shows them (secrets never shown).
void print_settings(const ConnectionSettings& settings);

}  // namespace cli
