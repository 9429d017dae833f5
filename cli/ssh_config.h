// A subset reader of OpenSSH's client configuration (~/.ssh/config): the Host blocks that match
// a host alias and, from them, HostName, User, Port, IdentityFile, CertificateFile,
// IdentitiesOnly, UserKnownHostsFile, StrictHostKeyChecking, ProxyJump, Compression and
// ConnectTimeout, with Include. Other directives are ignored (and named, for -v), and so are Match
// blocks, whose conditions it does not evaluate.
#pragma once

#include <functional>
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
  std::vector<std::string> identity_files;     // as written: "~" and "%" tokens not yet expanded
  std::vector<std::string> certificate_files;  // likewise
  std::optional<bool> identities_only;
  std::optional<std::string> known_hosts_file;
  // "yes" refuses a new host, "accept-new" adds it; "no" and "off" add it as well, but unlike
  // ssh a changed key is still refused; "ask" asks.
  std::optional<NewHostPolicy> new_host_policy;
  std::optional<std::string> proxy_jump;  // "none" turns a later ProxyJump off, as in ssh
  std::optional<bool> compression;
  std::optional<long long> connect_timeout_s;
  // The directives read but not acted on, lower case, each once, in the order first seen.
  std::vector<std::string> ignored;
};

// One file an Include names: its path and its text.
struct IncludedFile {
  std::string path;
  std::string text;
};
// The files an Include pattern names, in glob order; a pattern that matches nothing names none.
// An error text (a file that matched but cannot be read) goes to error.
using IncludeReader =
    std::function<std::vector<IncludedFile>(const std::string& pattern, std::string& error)>;

// Reads text (the file's content) for alias; an Include line's patterns go to include (none
// given: Include is not followed). Returns an error text naming the line, empty on success.
std::string parse_ssh_config(const std::string& text, const std::string& alias,
                             SshHostSettings& settings, const IncludeReader& include = {});

// True when alias matches one of the space-separated patterns of a Host line ("*" and "?"
// wildcards; a pattern starting with '!' excludes).
bool host_patterns_match(const std::vector<std::string>& patterns, const std::string& alias);

// Expands a leading "~/" and the tokens %d (home), %u (local user), %h (host), %p (port),
// %r (remote user) and %% in a path.
struct PathTokens {
  std::string home;
  std::string local_user;
  std::string host;
  std::string remote_user;
  std::string port;
};
std::string expand_path_tokens(const std::string& path, const PathTokens& tokens);

}  // namespace cli
