// The connection configuration: the JSON object text a host passes to sftp_client_connect.
#pragma once

#include <cstdint>

#include "core/capacities.h"

namespace tarnwick {

inline constexpr int32_t kDefaultPort = 22;
inline constexpr int32_t kLowestPort = 1;
inline constexpr int32_t kHighestPort = 65535;
inline constexpr int32_t kDefaultTimeoutMs = 15000;
inline constexpr int32_t kMinTimeoutMs = 1000;
inline constexpr int32_t kMaxSftpChannels = 16;
inline constexpr int32_t kDefaultTreeChannels = 8;
// "rate_limit" left out, or 0: transfers move as fast as the link allows.
inline constexpr int32_t kNoRateLimit = 0;

// The opt-in keys for folders of any size. A host that sets none of them sees the library as it
// was: single files only, listings in one buffer, one SFTP channel.
struct TreeSettings {
  bool folders = false;     // "folders": an upload or download of a folder copies the whole tree
  bool list_pages = false;  // "list_pages": a listing that does not fit is returned in pages
  // "sftp_channels": SFTP channels a call may use at once, 1 to kMaxSftpChannels; when left out,
  // kDefaultTreeChannels with folders on, else 1.
  int32_t sftp_channels = 1;
};

// The opt-in jump host ("jump_*" keys): when host is set, the session runs over a direct-tcpip
// channel that this host opens to the target. Its own credentials and trust, checked by the same
// rules as the target's; user left out means the target's user.
struct JumpSettings {
  char host[kHostCapacity] = {};
  int32_t port = kDefaultPort;
  char user[kUserCapacity] = {};
  char password[kPasswordCapacity] = {};
  char private_key[kPrivateKeyCapacity] = {};
  char passphrase[kPassphraseCapacity] = {};
  bool agent = false;
  char known_hosts[kKnownHostsPathCapacity] = {};
  char fingerprint[kFingerprintCapacity] = {};
};

// The opt-in keys for single transfers. A host that sets neither sees every transfer as before.
struct TransferSettings {
  bool resume = false;    // "resume": continue a shorter destination whose tail matches the source
  bool preserve = false;  // "preserve": keep the source's times and permission bits, as scp -p
};

// Lives for one sftp_client_connect call only. The destructor wipes the secrets, so every path out
// of the connect leaves no copy of the password, passphrase or key text behind.
struct ConnectionConfig {
  char host[kHostCapacity];
  char user[kUserCapacity];
  char password[kPasswordCapacity];
  char private_key[kPrivateKeyCapacity];
  char passphrase[kPassphraseCapacity];
  char fingerprint[kFingerprintCapacity];
  char private_key_data[kKeyDataCapacity];
  char public_key_data[kKeyDataCapacity];
  bool agent;
  // Off unless the host asks: the kept messages (core/error.h) then end the session description.
  bool session_error = false;
  int32_t port;
  int32_t timeout_ms;
  // Host-key checking against an OpenSSH known_hosts file; all off unless the host asks.
  char known_hosts[kKnownHostsPathCapacity];
  bool accept_new_host_key;
  bool hash_known_hosts;
  // Off unless the host asks: a listing whose reading fails part-way is then a failure.
  bool strict_listing;

  // Whole trees in one call, pages of listings and SFTP channels per call.
  TreeSettings trees;
  // Resuming and keeping times and modes.
  TransferSettings transfers;

  // Off unless the host asks: failure messages then end with the reason the server or the system
  // gave, where one is known (core/failure_reasons.h).
  bool error_detail = false;
  // Off unless jump.host is given.
  JumpSettings jump;

  // Off unless the host asks: zlib@openssh.com (or zlib) on both directions, as ssh -C asks.
  bool compression = false;
  // Bytes per second every transfer of the session keeps to; kNoRateLimit for none.
  int32_t rate_limit = kNoRateLimit;
  // Path of an OpenSSH user certificate (a -cert.pub file), offered as the public key of the
  // configured private key; its text takes the place of public_key_data.
  char certificate[kPrivateKeyCapacity] = {};

  ConnectionConfig() noexcept;
  ~ConnectionConfig();
  void wipe_secrets() noexcept;
  ConnectionConfig(const ConnectionConfig&) = delete;
  ConnectionConfig& operator=(const ConnectionConfig&) = delete;
};

// Parses config_json into config. 0 on success, -1 with the reason in g_error.
int32_t parse_config(const char* config_json, ConnectionConfig& config) noexcept;

}  // namespace tarnwick
