// Small helpers shared by the CLI's test files.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fixtures/host_keys.h"
#include "fixtures/servers.h"

namespace cli_test {

inline constexpr const char* kErrorPrefix = "tarnwick-sftp: ";
inline constexpr const char* kUsageHint = "Try 'tarnwick-sftp --help'.\n";

inline std::vector<std::string> concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The options that make the program trust the server's host key: the program checks
// ~/.ssh/known_hosts by default, and a test's HOME is empty.
inline std::vector<std::string> trust(const fixtures::SshdServer& server) {
  return {"--known-hosts", fixtures::known_hosts_file(server)};
}
inline std::vector<std::string> trust(const fixtures::ScriptServer& server) {
  return {"--fingerprint", server.host_key_sha1_fingerprint()};
}

// Host, port, user and key file, and nothing about the host key.
inline std::vector<std::string> key_login_untrusted(const fixtures::SshdServer& server) {
  return {"--host", server.host(), "--port", std::to_string(server.port()),
          "--user", server.user(), "--key",  server.key_ed25519()};
}

inline std::vector<std::string> key_login(const fixtures::SshdServer& server) {
  return concat(key_login_untrusted(server), trust(server));
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every occurrence of each key in text replaced by its value.
inline std::string substitute(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

}  // namespace cli_test
