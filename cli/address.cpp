#include "address.h"

#include <algorithm>

#include "connection_settings.h"

namespace cli {

namespace {

constexpr char kUserSeparator = '@';
constexpr char kPortSeparator = ':';
constexpr char kOpenBracket = '[';
constexpr char kCloseBracket = ']';

AddressParse refuse(const std::string& text, const std::string& why) {
  return {std::nullopt, "'" + text + "' is not a server address (" + why + ")"};
}

// Where the host part ends: after the closing bracket of "[v6]", else at the first colon.
// npos when a bracket is not closed.
std::size_t host_end(const std::string& rest) {
  if (!rest.starts_with(kOpenBracket)) {
    const auto colon = rest.find(kPortSeparator);
    return colon == std::string::npos ? rest.size() : colon;
  }
  const auto close = rest.find(kCloseBracket);
  return close == std::string::npos ? std::string::npos : close + 1;
}

std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == kOpenBracket && host.back() == kCloseBracket)
    return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

AddressParse parse_address(const std::string& text) {
  Address address;
  std::string rest = text;
  // The last '@' ends the user, so a login name may itself hold one (ssh reads it so too).
  if (const auto at = text.rfind(kUserSeparator); at != std::string::npos) {
    address.user = text.substr(0, at);
    rest = text.substr(at + 1);
    if (address.user->empty()) return refuse(text, "empty user name before '@'");
  }
  const std::size_t colons = std::count(rest.begin(), rest.end(), kPortSeparator);
  if (!rest.starts_with(kOpenBracket) && colons > 1) {
    address.host = rest;  // a bare IPv6 address
    return {address, ""};
  }
  const std::size_t end = host_end(rest);
  if (end == std::string::npos) return refuse(text, "'[' without ']'");
  address.host = unbracketed(rest.substr(0, end));
  if (address.host.empty()) return refuse(text, "no host name");
  const std::string after = rest.substr(end);
  if (after.empty()) return {address, ""};
  if (after.front() != kPortSeparator) return refuse(text, "text after ']' is not ':PORT'");
  address.port = parse_port(after.substr(1));
  if (!address.port) return refuse(text, "the port must be a number from 1 to 65535");
  return {address, ""};
}

std::optional<RemoteLocation> parse_remote_location(const std::string& text) {
  const auto at = text.find(kUserSeparator);
  const auto slash = text.find('/');
  // An '@' after the first slash belongs to the path.
  const std::size_t host_start = at != std::string::npos && at < slash ? at + 1 : 0;
  const std::string rest = text.substr(host_start);
  std::size_t end = host_end(rest);
  if (end == std::string::npos || end == 0 || end >= rest.size()) return std::nullopt;
  if (rest[end] != kPortSeparator) return std::nullopt;
  const std::string prefix = text.substr(0, host_start + end);
  if (prefix.find('/') != std::string::npos) return std::nullopt;
  const AddressParse parsed = parse_address(prefix);
  if (!parsed.address) return std::nullopt;
  return RemoteLocation{*parsed.address, rest.substr(end + 1)};
}

}  // namespace cli
