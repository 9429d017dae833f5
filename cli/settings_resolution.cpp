#include "settings_resolution.h"

#include <unistd.h>

#include <cstdio>

#include "config_file.h"
#include "local_user.h"
#include "named_file.h"
#include "ssh_config.h"

namespace cli {

namespace {

constexpr const char* kNoSshConfig = "none";
constexpr const char* kDefaultSshConfig = "/.ssh/config";  // under the home folder
// An ssh config of a thousand Host blocks stays well below this.
constexpr std::size_t kMaxSshConfigBytes = 1024 * 1024;

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The Host blocks for alias from -F FILE, or from ~/.ssh/config when it exists.
std::string read_host_settings(const Invocation& inv, const LocalUser& user,
                               const std::string& alias, SshHostSettings& out) {
  if (inv.ssh_config_file && *inv.ssh_config_file == kNoSshConfig) return "";
  const std::string path = inv.ssh_config_file.value_or(user.home + kDefaultSshConfig);
  const NamedFileText file = read_named_file(path, kMaxSshConfigBytes);
  if (file.status != NamedFileStatus::Read) {
    if (!inv.ssh_config_file) return "";
    return "cannot read ssh config file '" + path + "'" + named_file_hint(file, kMaxSshConfigBytes);
  }
  const std::string error = parse_ssh_config(file.text, alias, out);
  return error.empty() ? "" : "ssh config file '" + path + "', " + error;
}

// What the Host blocks say, as the weakest layer of settings. Of the IdentityFile lines the
// first readable file is used; none readable leaves the login to the password.
ConnectionSettings settings_from_host_blocks(const SshHostSettings& host, const LocalUser& user,
                                             const std::string& alias,
                                             const std::optional<std::string>& chosen_user) {
  ConnectionSettings s;
  PathTokens tokens{user.home, user.name.value_or(""), alias, ""};
  if (host.host_name) s.host = expand_path_tokens(*host.host_name, tokens);
  s.user = host.user;
  s.port = host.port;
  tokens.host = s.host.value_or(alias);
  tokens.remote_user = chosen_user.value_or(host.user.value_or(user.name.value_or("")));
  for (const std::string& file : host.identity_files) {
    const std::string path = expand_path_tokens(file, tokens);
    if (readable(path)) {
      s.private_key = path;
      break;
    }
  }
  if (host.known_hosts_file) s.known_hosts = expand_path_tokens(*host.known_hosts_file, tokens);
  s.new_host_policy = host.new_host_policy;
  return s;
}

std::string new_host_policy_name(const std::optional<NewHostPolicy>& policy) {
  switch (policy.value_or(NewHostPolicy::Ask)) {
    case NewHostPolicy::Refuse:
      return "yes";
    case NewHostPolicy::Add:
      return "accept-new";
    case NewHostPolicy::Ask:
      break;
  }
  return "ask";
}

void print_line(const char* key, const std::optional<std::string>& value) {
  if (value) std::printf("%s %s\n", key, value->c_str());
}

}  // namespace

std::string resolve_settings(const Invocation& inv, ConnectionSettings& settings) {
  ConnectionSettings explicit_settings;
  if (inv.config_file) {
    const std::string error = load_config_file(*inv.config_file, explicit_settings);
    if (!error.empty()) return error;
  }
  explicit_settings.override_with(inv.options);
  if (!explicit_settings.host || explicit_settings.host->empty())
    return "no server given: name it as [user@]host[:port] (or use --host, or a --config file "
           "with \"host\")";
  const LocalUser user = local_user();
  const std::string alias = *explicit_settings.host;
  SshHostSettings host;
  const std::string error = read_host_settings(inv, user, alias, host);
  if (!error.empty()) return error;
  settings = settings_from_host_blocks(host, user, alias, explicit_settings.user);
  const std::optional<std::string> host_name = settings.host;
  settings.override_with(explicit_settings);
  // The name given is the alias that HostName stands for.
  if (host_name) settings.host = host_name;
  // --accept-new-host-key wins over StrictHostKeyChecking.
  if (settings.accept_new_host_key.value_or(false)) settings.new_host_policy = NewHostPolicy::Add;
  if (!settings.user || settings.user->empty()) settings.user = user.name;
  if (!settings.user) return "no user given: use user@host or -l NAME";
  return "";
}

void print_settings(const ConnectionSettings& s) {
  print_line("hostname", s.host);
  print_line("user", s.user);
  print_line("port", std::to_string(s.port.value_or(kDefaultPort)));
  print_line("identityfile", s.private_key);
  print_line("userknownhostsfile", s.known_hosts);
  print_line("stricthostkeychecking", new_host_policy_name(s.new_host_policy));
  if (s.timeout_ms) print_line("timeoutms", std::to_string(*s.timeout_ms));
  print_line("fingerprint", s.fingerprint);
}

}  // namespace cli
