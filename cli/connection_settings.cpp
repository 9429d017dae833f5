#include "connection_settings.h"

#include <string.h>

#include <charconv>

namespace cli {

namespace {

// Tests whether a value is present, not what it is, so a false or an empty string in theirs still
// replaces mine.
template <typename T>
void take(std::optional<T>& mine, const std::optional<T>& theirs) {
  if (theirs) mine = theirs;
}

template <typename Number>
std::optional<Number> parse_decimal(const std::string& text, Number min, Number max) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "22x" leaves stop short of end and
  // is refused; " 22" and "+22" fail at once, and a number too large for the type sets error.
  if (text.empty() || error != std::errc() || stop != end || value < min || value > max)
    return std::nullopt;
  return value;
}

}  // namespace

void ConnectionSettings::override_with(const ConnectionSettings& other) {
  take(host, other.host);
  take(port, other.port);
  take(user, other.user);
  take(private_key, other.private_key);
  take(timeout_ms, other.timeout_ms);
  take(fingerprint, other.fingerprint);
  take(known_hosts, other.known_hosts);
  take(accept_new_host_key, other.accept_new_host_key);
  take(new_host_policy, other.new_host_policy);
  take(resume, other.resume);
  take(preserve, other.preserve);
  take(password, other.password);
  take(passphrase, other.passphrase);
  take(private_key_data, other.private_key_data);
  take(public_key_data, other.public_key_data);
  take(jump, other.jump);
  take(compression, other.compression);
  take(rate_limit, other.rate_limit);
}

void ConnectionSettings::wipe_secrets() {
  if (password) wipe(*password);
  if (passphrase) wipe(*passphrase);
  if (private_key_data) wipe(*private_key_data);
  password.reset();
  passphrase.reset();
  private_key_data.reset();
}

std::optional<int> parse_port(const std::string& text) {
  return parse_decimal<int>(text, kMinPort, kMaxPort);
}

std::optional<long long> parse_timeout_ms(const std::string& text) {
  // An upper bound keeps the value inside the library's 32-bit field.
  constexpr long long kMaxTimeoutMs = 2147483647;
  return parse_decimal<long long>(text, kMinTimeoutMs, kMaxTimeoutMs);
}

std::optional<long long> parse_number(const std::string& text, long long min, long long max) {
  return parse_decimal<long long>(text, min, max);
}

std::optional<long long> parse_seconds(const std::string& text) {
  constexpr long long kMaxSeconds = 2147483;  // times 1000 still fits timeout_ms
  return parse_decimal<long long>(text, 1, kMaxSeconds);
}

void wipe(std::string& secret) {
  // Unlike memset, explicit_bzero is not dropped as a useless write. It must come before clear(),
  // after which size() is 0.
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace cli
