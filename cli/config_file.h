// Reads connection settings from a JSON file holding the library's configuration object.
#pragma once

#include <string>

#include "connection_settings.h"

namespace cli {

// Fills settings from the file's keys host, port, user, password, private_key, passphrase,
// timeout_ms and fingerprint; other keys are ignored, as the library ignores them. Returns an
// error text, empty on success.
std::string load_config_file(const std::string& path, ConnectionSettings& settings);

}  // namespace cli
