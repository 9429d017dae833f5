// A subset reader of OpenSSH's client configuration (~/.ssh/config): the Host blocks that match
// a host alias and, from them, HostName, User, Port, IdentityFile, UserKnownHostsFile and
// StrictHostKeyChecking. Other directives are ignored, and so are Match blocks, whose conditions
// it does not evaluate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connection_settings.h"

namespace cli {

struct SshHostSettings {
  // As ssh keeps them: the first value of a directive wins; IdentityFile adds one more each time.
  std::optional<std::string> host_name;
  std::optional<std::string> user;
  std::optional<int> port;
  std::vector<std::string> identity_files;  // as written: "~" and "%" tokens not yet expanded
  std::optional<std::string> known_hosts_file;
  // "yes" refuses a new host, "accept-new" adds it; "no" and "off" add it as well, but unlike
  // ssh a changed key is still refused; "ask" asks.
  std::optional<NewHostPolicy> new_host_policy;
};

// Reads text (the file's content) for alias. Returns an error text naming the line, empty on
// success.
std::string parse_ssh_config(const std::string& text, const std::string& alias,
                             SshHostSettings& settings);

// True when alias matches one of the space-separated patterns of a Host line ("*" and "?"
// wildcards; a pattern starting with '!' excludes).
bool host_patterns_match(const std::vector<std::string>& patterns, const std::string& alias);

// Expands a leading "~/" and the tokens %d (home), %u (local user), %h (host), %r (remote user)
// and %% in a path.
struct PathTokens {
  std::string home;
  std::string local_user;
  std::string host;
  std::string remote_user;
};
std::string expand_path_tokens(const std::string& path, const PathTokens& tokens);

}  // namespace cli
