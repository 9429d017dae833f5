// Server addresses as OpenSSH writes them: [user@]host[:port], [user@][v6-address][:port], and
// remote paths of the form [user@]host:path.
#pragma once

#include <optional>
#include <string>

namespace cli {

struct Address {
  std::optional<std::string> user;
  std::string host;  // without the brackets of an IPv6 address
  std::optional<int> port;
};

struct AddressParse {
  std::optional<Address> address;
  std::string error;  // set when address is empty
};

// "alice@files.example.com:2222", "[::1]:2222", "::1" (an IPv6 address without brackets has no
// port), "host".
AddressParse parse_address(const std::string& text);

struct RemoteLocation {
  Address address;   // never with a port: scp's form has none
  std::string path;  // may be empty: the login directory
};

// "[user@]host:path" or "[user@][v6-address]:path", where the part before the colon holds no
// '/'. nullopt for a plain path (no such colon, or a slash before it, as scp decides).
std::optional<RemoteLocation> parse_remote_location(const std::string& text);

}  // namespace cli
