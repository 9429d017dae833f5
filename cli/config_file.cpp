#include "config_file.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "named_file.h"

namespace cli {

namespace {

using nlohmann::json;

// A configuration object is a few hundred bytes; this leaves room for any that the library takes.
constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

// A port or time-out may be written as a number or as decimal text, as the library accepts both.
std::optional<std::string> number_text(const json& value) {
  // Only integers count: 22 becomes "22", while 22.0 is a floating-point value and ends as
  // nullopt, like true or null.
  if (value.is_number_integer()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::string load(const json& object, ConnectionSettings& settings) {
  using Text = std::optional<std::string> ConnectionSettings::*;
  // Pairs each key with the member it fills, so one loop does the type check and the copy for all
  // the text settings.
  constexpr std::array<std::pair<std::string_view, Text>, 6> kTextKeys = {{
      {"host", &ConnectionSettings::host},
      {"user", &ConnectionSettings::user},
      {"password", &ConnectionSettings::password},
      {"private_key", &ConnectionSettings::private_key},
      {"passphrase", &ConnectionSettings::passphrase},
      {"fingerprint", &ConnectionSettings::fingerprint},
  }};
  for (const auto& [key, member] : kTextKeys) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    // A key that is present must hold a string; null is refused too rather than read as unset.
    if (!found->is_string()) return "\"" + std::string(key) + "\" must be a string";
    settings.*member = found->get<std::string>();
  }
  if (const auto found = object.find("port"); found != object.end()) {
    const auto text = number_text(*found);
    // Unreadable type and failed parse both end as nullopt, so one test below reports them; -5 or
    // 70000 gets here as text and fails the range check.
    settings.port = text ? parse_port(*text) : std::nullopt;
    if (!settings.port) return "\"port\" must be a number from 1 to 65535";
  }
  if (const auto found = object.find("timeout_ms"); found != object.end()) {
    const auto text = number_text(*found);
    settings.timeout_ms = text ? parse_timeout_ms(*text) : std::nullopt;
    if (!settings.timeout_ms) return "\"timeout_ms\" must be a number of at least 1000";
  }
  return "";
}

}  // namespace

std::string load_config_file(const std::string& path, ConnectionSettings& settings) {
  NamedFileText file = read_named_file(path, kMaxConfigFileBytes);
  if (file.status != NamedFileStatus::Read) {
    return "cannot read config file '" + path + "'" + named_file_hint(file, kMaxConfigFileBytes);
  }
  const json object = json::parse(file.text, nullptr, /*allow_exceptions=*/false);
  // The text may hold the password and the passphrase.
  wipe(file.text);
  if (!object.is_object()) return "config file '" + path + "' does not hold a JSON object";
  const std::string error = load(object, settings);
  return error.empty() ? error : "config file '" + path + "': " + error;
}

}  // namespace cli
