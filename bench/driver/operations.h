// The timed library calls of the driver. Each returns one result object (a JSON line of output):
// "op", "ok", "error", the resource sample ("wall_s", "user_s", "sys_s", "maxrss_kb") and what the
// operation adds ("bytes" for a transfer, entry counts for a listing, the session for a connect).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

// Opens the session from a configuration object text, replacing an open one; the time covers
// TCP connect, handshake, authentication and SFTP start.
nlohmann::json timed_connect(const std::string& config_json);

// Closes the session; the time is the disconnect's.
nlohmann::json timed_disconnect();

// One command as words: an operation name and its paths, in the library's order (source first):
//   sftp_download REMOTE LOCAL | sftp_upload LOCAL REMOTE
//   scp_download REMOTE LOCAL  | scp_upload LOCAL REMOTE
//   list REMOTE_DIR | list_pages REMOTE_DIR (every page, with "list_pages" in the configuration)
// "connect" is handled by the caller, which owns the configuration.
nlohmann::json run_operation(const std::vector<std::string>& words);

}  // namespace bench
