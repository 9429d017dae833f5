// Where and how to log in: the keys of the library's configuration object, each possibly unset.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;
inline constexpr int kDefaultPort = 22;           // the library's, when no port is given
inline constexpr long long kMinTimeoutMs = 1000;  // the library treats anything lower as unset

// What to do with a server not yet in the known_hosts file (ssh's StrictHostKeyChecking). There
// is no policy that accepts a changed key.
enum class NewHostPolicy { Ask, Refuse, Add };

// The host a connection goes through (ProxyJump, -J): the library's jump_* keys.
struct JumpSettings {
  std::string host;
  std::optional<int> port;
  std::optional<std::string> user;
  std::optional<std::string> private_key;
  std::optional<std::string> known_hosts;
  bool agent = false;
};

// A private-key file to log in with, and the certificate that goes with it (CertificateFile, or
// the key's "-cert.pub" beside it).
struct Identity {
  std::string key;
  std::optional<std::string> certificate;
};

struct ConnectionSettings {
  std::optional<std::string> host;
  std::optional<int> port;
  std::optional<std::string> user;
  std::optional<std::string> private_key;
  std::optional<long long> timeout_ms;
  std::optional<std::string> fingerprint;
  std::optional<bool> accept_new_host_key;
  std::optional<bool> agent;  // set only for the attempt with the ssh-agent
  // The known_hosts file to check the server's key against (UserKnownHostsFile).
  std::optional<std::string> known_hosts;
  std::optional<NewHostPolicy> new_host_policy;  // unset: Ask
  // -a and -p: the library's "resume" and "preserve" keys.
  std::optional<bool> resume;
  std::optional<bool> preserve;
  // Secrets: only ever from a --config file, the environment or a prompt, never from argv.
  std::optional<std::string> password;
  std::optional<std::string> passphrase;
  // A key with a certificate goes to the library as text: the key's and the certificate's.
  std::optional<std::string> private_key_data;
  std::optional<std::string> public_key_data;
  std::optional<JumpSettings> jump;
  std::optional<bool> compression;
  std::optional<long long> rate_limit;  // bytes per second
  std::optional<bool> error_detail;     // failure messages end with the server's reason
  // Not library keys: how the run logs in. The keys are tried one connection after another
  // (the library takes one key per connection), the first one together with the agent.
  std::vector<Identity> identities;
  bool identities_are_defaults = false;  // ssh's own key files, none named: a password may follow
  bool identities_only = false;          // IdentitiesOnly: the agent's keys are not offered
  std::vector<std::string> ignored_directives;  // of ~/.ssh/config and -o, for -v

  // Takes every setting that other has, keeping this one's where other has none.
  void override_with(const ConnectionSettings& other);
  // Overwrites the secrets' bytes before they are dropped.
  void wipe_secrets();
};

// Parses a port or time-out text strictly (decimal digits only, within range); nullopt otherwise.
std::optional<int> parse_port(const std::string& text);
std::optional<long long> parse_timeout_ms(const std::string& text);
// Decimal digits only, from min to max.
std::optional<long long> parse_number(const std::string& text, long long min, long long max);
// Whole seconds (ConnectTimeout), at least 1, small enough to be a time-out in milliseconds.
std::optional<long long> parse_seconds(const std::string& text);

// Overwrites a string's bytes, then empties it.
void wipe(std::string& secret);

}  // namespace cli
