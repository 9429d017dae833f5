/*
 * Merges the command line, the --config file and the ssh config into one ConnectionSettings, and
 * prints the result. resolve_settings reads the explicit layer first, because its host is the
 * alias that selects Host blocks and its user, port and key take part in reading them; the blocks'
 * values are then laid underneath. A jump host goes through the same lookup with settings of its
 * own. Failures travel back as text, empty meaning success. load_certificate comes later, when a
 * login is about to use a key.
 */
#include "settings_resolution.h"

#include <glob.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "address.h"
#include "config_file.h"
#include "local_user.h"
#include "named_file.h"
#include "ssh_config.h"

namespace cli {

namespace {

constexpr const char* kNoSshConfig = "none";
constexpr const char* kSshFolder = "/.ssh/";               // under the home folder
constexpr const char* kDefaultSshConfig = "/.ssh/config";  // likewise
constexpr const char* kCertificateSuffix = "-cert.pub";
constexpr const char* kNoJump = "none";
constexpr long long kMillisecondsPerSecond = 1000;
// An ssh config of a thousand Host blocks stays well below this.
constexpr std::size_t kMaxSshConfigBytes = 1024 * 1024;
// A certificate is one line of base64; a key with its certificate goes to the library as text.
constexpr std::size_t kMaxKeyTextBytes = 64 * 1024;
// The key files ssh tries when none is named, in its order (ssh_config(5), IdentityFile).
constexpr std::array kDefaultIdentities = {"id_rsa",     "id_ecdsa",      "id_ecdsa_sk",
                                           "id_ed25519", "id_ed25519_sk", "id_dsa"};

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// "~/x" and "x" as ssh reads an Include of the user's file: relative names are in ~/.ssh.
std::string include_pattern_path(const std::string& pattern, const std::string& home) {
  if (pattern == "~" || pattern.starts_with("~/")) return home + pattern.substr(1);
  if (pattern.starts_with('/')) return pattern;
  return home + kSshFolder + pattern;
}

// Frees the glob's list on every way out.
class GlobList {
 public:
  // Without flags glob sorts its matches, which fixes the order in which included files are read,
  // and it reports a pattern without a match through the status instead of returning the pattern
  // as a path.
  explicit GlobList(const std::string& pattern) {
    status_ = ::glob(pattern.c_str(), 0, nullptr, &list_);
  }
  ~GlobList() { ::globfree(&list_); }
  GlobList(const GlobList&) = delete;
  GlobList& operator=(const GlobList&) = delete;
  // Copies the names out, since globfree releases the array they live in. A failed glob, no match
  // included, gives an empty list, so an Include that matches nothing is not an error.
  std::vector<std::string> paths() const {
    if (status_ != 0) return {};
    return {list_.gl_pathv, list_.gl_pathv + list_.gl_pathc};
  }

 private:
  glob_t list_{};
  int status_ = GLOB_NOMATCH;
};

// home is captured by value, so the returned reader does not depend on the caller's string staying
// alive.
IncludeReader include_reader(const std::string& home) {
  return [home](const std::string& pattern, std::string& error) {
    std::vector<IncludedFile> files;
    // The GlobList is a temporary that may be destroyed before the first pass; the loop runs over
    // the vector of copies that paths() returned.
    for (const std::string& path : GlobList(include_pattern_path(pattern, home)).paths()) {
      NamedFileText file = read_named_file(path, kMaxSshConfigBytes);
      if (file.status != NamedFileStatus::Read) {
        // One unreadable match fails the whole Include: the parser looks at error first and drops
        // the files gathered so far.
        error =
            "cannot read included file '" + path + "'" + named_file_hint(file, kMaxSshConfigBytes);
        return files;
      }
      files.push_back({path, std::move(file.text)});
    }
    return files;
  };
}

// The -o directives first (the first value of a directive wins), then the Host blocks for
// alias from -F FILE, or from ~/.ssh/config when it exists.
std::string read_host_settings(const Invocation& inv, const LocalUser& user,
                               const std::string& alias, SshHostSettings& out) {
  // Each option is parsed as a config text of its own, so it starts outside any Host block and
  // applies whatever the alias is.
  for (const std::string& option : inv.ssh_options) {
    const std::string error = parse_ssh_config(option, alias, out);
    if (!error.empty()) return "option -o '" + option + "': " + error.substr(error.find(':') + 2);
  }
  if (inv.ssh_config_file && *inv.ssh_config_file == kNoSshConfig) return "";
  const std::string path = inv.ssh_config_file.value_or(user.home + kDefaultSshConfig);
  const NamedFileText file = read_named_file(path, kMaxSshConfigBytes);
  if (file.status != NamedFileStatus::Read) {
    // The default file is optional, so failing to read it counts as having none; a file named with
    // -F has to be readable.
    if (!inv.ssh_config_file) return "";
    return "cannot read ssh config file '" + path + "'" + named_file_hint(file, kMaxSshConfigBytes);
  }
  const std::string error = parse_ssh_config(file.text, alias, out, include_reader(user.home));
  return error.empty() ? "" : "ssh config file '" + path + "', " + error;
}

// The certificate for a key: the first readable CertificateFile, else "KEY-cert.pub" beside it.
std::optional<std::string> certificate_for(const std::string& key,
                                           const std::vector<std::string>& certificate_files) {
  for (const std::string& file : certificate_files)
    if (readable(file)) return file;
  const std::string beside = key + kCertificateSuffix;
  // The neighbouring file is considered only when no CertificateFile was given. With some listed
  // but none readable, the key goes without a certificate.
  if (certificate_files.empty() && readable(beside)) return beside;
  return std::nullopt;
}

// What the Host blocks say, as the weakest layer of settings. Of the IdentityFile lines the
// first readable file is used; none readable leaves the login to the password. Without any
// IdentityFile, ssh's own key files are tried.
ConnectionSettings settings_from_host_blocks(const SshHostSettings& host, const LocalUser& user,
                                             const std::string& alias,
                                             const ConnectionSettings& chosen) {
  ConnectionSettings s;
  PathTokens tokens{user.home, user.name.value_or(""), alias, "", ""};
  if (host.host_name) s.host = expand_path_tokens(*host.host_name, tokens);
  s.user = host.user;
  s.port = host.port;
  // HostName had to be expanded before this, so that %h in the paths below gives the resolved
  // host. User and port prefer the explicit layer: with port 2200 chosen and Port 22 in the block,
  // %p becomes 2200.
  tokens.host = s.host.value_or(alias);
  tokens.remote_user = chosen.user.value_or(host.user.value_or(user.name.value_or("")));
  tokens.port = std::to_string(chosen.port.value_or(host.port.value_or(kDefaultPort)));
  for (const std::string& file : host.identity_files) {
    const std::string path = expand_path_tokens(file, tokens);
    if (readable(path)) {
      s.private_key = path;
      break;
    }
  }
  std::vector<std::string> certificates;
  for (const std::string& file : host.certificate_files)
    certificates.push_back(expand_path_tokens(file, tokens));
  // An explicitly chosen key displaces the IdentityFile lines, but the CertificateFile lines still
  // apply to it.
  if (chosen.private_key) {
    s.identities.push_back(
        {*chosen.private_key, certificate_for(*chosen.private_key, certificates)});
  } else if (s.private_key) {
    s.identities.push_back({*s.private_key, certificate_for(*s.private_key, certificates)});
  } else if (host.identity_files.empty() && !user.home.empty()) {
    for (const char* name : kDefaultIdentities) {
      const std::string path = user.home + kSshFolder + name;
      if (readable(path)) s.identities.push_back({path, certificate_for(path, certificates)});
    }
    // Set even when no default key is readable. log_in goes on to a password after default keys
    // have been refused, but not after a named one.
    s.identities_are_defaults = true;
  }
  s.identities_only = host.identities_only.value_or(false);
  if (host.known_hosts_file) s.known_hosts = expand_path_tokens(*host.known_hosts_file, tokens);
  s.new_host_policy = host.new_host_policy;
  s.compression = host.compression;
  // ConnectTimeout counts seconds and the settings count milliseconds: 30 becomes 30000.
  if (host.connect_timeout_s) s.timeout_ms = *host.connect_timeout_s * kMillisecondsPerSecond;
  s.ignored_directives = host.ignored;
  return s;
}

// The jump host of -J or ProxyJump, itself looked up in the ssh config as ssh does: HostName,
// User, Port, IdentityFile and UserKnownHostsFile of its Host blocks apply to it.
std::string resolve_jump(const Invocation& inv, const LocalUser& user, const std::string& jump_text,
                         std::optional<JumpSettings>& jump) {
  if (jump_text == kNoJump) return "";
  if (jump_text.find(',') != std::string::npos)
    return "jump host '" + jump_text + "': a chain of jump hosts is not supported (give one host)";
  constexpr std::string_view kUriScheme = "ssh://";
  const std::string address_text =
      jump_text.starts_with(kUriScheme) ? jump_text.substr(kUriScheme.size()) : jump_text;
  const AddressParse parsed = parse_address(address_text);
  if (!parsed.address) return "jump host: " + parsed.error;
  SshHostSettings host;
  // Only the choice of config file is carried over, so the -o directives given for the target do
  // not reach the jump host.
  Invocation for_jump;
  for_jump.ssh_config_file = inv.ssh_config_file;
  const std::string error = read_host_settings(for_jump, user, parsed.address->host, host);
  if (!error.empty()) return error;
  // User and port from the jump address go in as chosen values, so %r and %p in the block's paths
  // expand to what the jump login will use.
  ConnectionSettings chosen;
  chosen.user = parsed.address->user;
  chosen.port = parsed.address->port;
  const ConnectionSettings found =
      settings_from_host_blocks(host, user, parsed.address->host, chosen);
  JumpSettings j;
  j.host = found.host.value_or(parsed.address->host);
  // The address wins over the Host block for both port and user. The user then falls back to the
  // local login name, while the port may stay unset.
  j.port = parsed.address->port ? parsed.address->port : found.port;
  j.user = parsed.address->user ? parsed.address->user : found.user;
  if (!j.user) j.user = user.name;
  // The jump takes a single key, the first one found; without any IdentityFile that is the first
  // readable default key.
  if (!found.identities.empty()) j.private_key = found.identities.front().key;
  j.known_hosts = found.known_hosts;
  jump = j;
  return "";
}

// Gives one word per policy, so a config's "no" or "off", which parse as Add, are shown as
// accept-new. An unset policy is shown as ask.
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

// An unset value prints no line at all, so callers pass optionals without checking them.
void print_line(const char* key, const std::optional<std::string>& value) {
  if (value) std::printf("%s %s\n", key, value->c_str());
}

std::string text_of(const NamedFileText& file) {
  return file.status == NamedFileStatus::Read ? file.text : "";
}

}  // namespace

std::string resolve_settings(const Invocation& inv, ConnectionSettings& settings) {
  // Kept apart from settings because it is needed twice: read first to learn the alias, yet
  // applied last so that it wins over the Host blocks.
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
  std::string error = read_host_settings(inv, user, alias, host);
  if (!error.empty()) return error;
  settings = settings_from_host_blocks(host, user, alias, explicit_settings);
  // Saved before the override, which puts the alias back into host. For alias web with HostName
  // web1, the connection would otherwise go to web.
  const std::optional<std::string> host_name = settings.host;
  settings.override_with(explicit_settings);
  // The name given is the alias that HostName stands for.
  if (host_name) settings.host = host_name;
  // --accept-new-host-key wins over StrictHostKeyChecking.
  if (settings.accept_new_host_key.value_or(false)) settings.new_host_policy = NewHostPolicy::Add;
  // An empty user counts as unset here and is replaced by the local name.
  if (!settings.user || settings.user->empty()) settings.user = user.name;
  if (!settings.user) return "no user given: use user@host or --user NAME";
  // A jump given on the command line replaces ProxyJump, so "none" there cancels the directive:
  // resolve_jump then returns without setting settings.jump.
  const std::optional<std::string> jump = inv.jump ? inv.jump : host.proxy_jump;
  if (jump) error = resolve_jump(inv, user, *jump, settings.jump);
  return error;
}

std::string load_certificate(ConnectionSettings& s, const Identity& identity) {
  // Without a certificate the key stays a path in private_key, and nothing is read here.
  if (!identity.certificate) return "";
  NamedFileText key = read_named_file(identity.key, kMaxKeyTextBytes);
  const NamedFileText certificate = read_named_file(*identity.certificate, kMaxKeyTextBytes);
  if (certificate.status != NamedFileStatus::Read) {
    // The key text is already in memory when the certificate fails, so this way out has to wipe it
    // too.
    wipe(key.text);
    return "certificate file '" + *identity.certificate +
           "' is not readable: " + named_file_reason(certificate, kMaxKeyTextBytes);
  }
  // The path gives way to the key text, so the two are not both set. text_of returns a copy, which
  // is why the local text is still wiped afterwards.
  s.private_key.reset();
  s.private_key_data = text_of(key);
  s.public_key_data = certificate.text;
  wipe(key.text);
  return "";
}

void print_settings(const ConnectionSettings& s) {
  print_line("hostname", s.host);
  print_line("user", s.user);
  print_line("port", std::to_string(s.port.value_or(kDefaultPort)));
  // A key chosen explicitly or by IdentityFile is also in identities, so private_key is printed
  // only when that list is empty; printing both would repeat it.
  if (s.identities.empty()) print_line("identityfile", s.private_key);
  for (const Identity& identity : s.identities) {
    print_line("identityfile", identity.key);
    print_line("certificatefile", identity.certificate);
  }
  if (s.identities_only) print_line("identitiesonly", std::string("yes"));
  print_line("userknownhostsfile", s.known_hosts);
  print_line("stricthostkeychecking", new_host_policy_name(s.new_host_policy));
  if (s.timeout_ms) print_line("timeoutms", std::to_string(*s.timeout_ms));
  print_line("fingerprint", s.fingerprint);
  if (s.jump) {
    const JumpSettings& j = *s.jump;
    print_line("proxyjump", j.user.value_or("") + "@" + j.host + ":" +
                                std::to_string(j.port.value_or(kDefaultPort)));
    print_line("proxyjumpidentityfile", j.private_key);
  }
  print_line("compression", std::string(s.compression.value_or(false) ? "yes" : "no"));
  if (s.rate_limit) print_line("ratelimit", std::to_string(*s.rate_limit));
}

}  // namespace cli
