// The library's text results as the integration tests read them: the last error, the session
// description and the log's lines; and connecting with a configuration object.
#ifndef TARNWICK_TESTS_INTEGRATION_LIBRARY_SUPPORT_H
#define TARNWICK_TESTS_INTEGRATION_LIBRARY_SUPPORT_H

#include <nlohmann/json.hpp>
#include <string>

#include "sftpclient.h"

namespace library_support {

using nlohmann::json;

inline int connect(const json& config) { return sftp_client_connect(config.dump().c_str()); }
inline json with_timeout(json config, int timeout_ms) {
  config["timeout_ms"] = timeout_ms;
  return config;
}
inline std::string last_error() { return sftp_client_last_error(); }
inline json info() { return json::parse(sftp_client_session_info()); }

// The text of each log entry, oldest first, as a JSON array of strings.
inline json log_lines() {
  json lines = json::array();
  for (const auto& entry : json::parse(sftp_client_get_log())) lines.push_back(entry["line"]);
  return lines;
}

}  // namespace library_support

#endif  // TARNWICK_TESTS_INTEGRATION_LIBRARY_SUPPORT_H
