// Finds the lines of a known_hosts file that list a host with a key type, so a refusal can tell
// the user which line to remove. Reads plain and hashed ("|1|salt|hash") names.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The name known_hosts files give a server: the host in lower case, "[host]:port" for a port
// other than 22.
std::string known_hosts_name(const std::string& host, int port);

// Line numbers (from 1) of entries for name with keys of key_type ("ssh-ed25519", ...). Marked
// lines (@revoked, @cert-authority) are not entries. Empty when the file cannot be read.
std::vector<int> known_hosts_lines_for(const std::string& path, const std::string& name,
                                       const std::string& key_type);

}  // namespace cli
