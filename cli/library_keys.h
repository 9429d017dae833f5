// Fits the settings to the library this program is built with (library_support.h).
#pragma once

#include <string>

#include "connection_settings.h"

namespace cli {

// Why the run cannot go ahead with this library (a jump host or a rate limit it would ignore),
// or "" when it can.
std::string unsupported_request(const ConnectionSettings& settings);

// Drops the preferences the library lacks and asks for the server's reasons in failure messages
// where the library gives them.
void fit_to_library(ConnectionSettings& settings);

}  // namespace cli
