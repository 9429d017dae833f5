// Writes the configuration object that sftp_client_connect() reads.
#pragma once

#include <string>

#include "connection_settings.h"

namespace cli {

// text as a quoted JSON string: quote, backslash and control characters escaped, every other byte
// (UTF-8 included) as it is.
std::string json_quote(const std::string& text);

// One JSON object with every setting that is set. The result holds the secrets: wipe it after use.
std::string build_config_json(const ConnectionSettings& settings);

}  // namespace cli
