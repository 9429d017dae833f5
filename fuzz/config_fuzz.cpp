// The configuration step on arbitrary bytes. Every outcome is either 0 with a sound record or -1
// with one of the step's messages; and for text that is strictly valid JSON, an object whose
// values are all scalars, the outcome is exactly what that text spells, and stays so when the
// colons between keys and values are left out (jsmn accepts that).
//
// Each input is tried twice: as the configuration text itself, and as the string bodies of the
// eight keys, one per line, inside an object written around them, so that most inputs get past
// the syntax to the decoding of values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capacities.h"
#include "core/error.h"
#include "fuzz_check.h"
#include "session/config/config.h"

namespace {

using tarnwick::ConnectionConfig;

constexpr const char kRequired[] = "config_json is required";
constexpr const char kNotObject[] = "config_json is not a JSON object";
constexpr const char kHostRequired[] = "'host' is required";
constexpr const char kUserRequired[] = "'user' is required";
constexpr const char kBadEscapeSuffix[] =
    "' holds an escape that decodes to NUL or to an unpaired surrogate";
// The documented numbers, stated again so that the checks do not lean on the code they check.
constexpr int32_t kDefaultPort = 22;
constexpr int32_t kLowestPort = 1;
constexpr int32_t kHighestPort = 65535;
constexpr int32_t kDefaultTimeoutMs = 15000;
constexpr int32_t kLowestTimeoutMs = 1000;

struct Field {
  const char* key;
  std::size_t capacity;
  bool whole;  // a longer value is refused instead of cut
};

// The keys in the order the step looks them up; the first undecodable value is the one named.
constexpr Field kFields[] = {
    {"host", tarnwick::kHostCapacity, false},
    {"user", tarnwick::kUserCapacity, false},
    {"password", tarnwick::kPasswordCapacity, false},
    {"private_key", tarnwick::kPrivateKeyCapacity, true},
    {"passphrase", tarnwick::kPassphraseCapacity, false},
    {"port", tarnwick::kNumberTextCapacity, false},
    {"timeout_ms", tarnwick::kNumberTextCapacity, false},
    {"fingerprint", tarnwick::kFingerprintCapacity, false},
};

// Looked up after those, for the opt-in features (host keys, logins). Each has rules of its own
// (switches, size limits) that the model below does not spell out: an object that names one of
// them is checked only for the invariants that hold for every input.
constexpr const char* kOptInKeys[] = {"known_hosts",
                                      "accept_new_host_key",
                                      "session_error",
                                      "hash_known_hosts",
                                      "agent",
                                      "strict_listing",
                                      "private_key_data",
                                      "public_key_data",
                                      "folders",
                                      "sftp_channels",
                                      "list_pages",
                                      "error_detail",
                                      "jump_host",
                                      "jump_port",
                                      "jump_user",
                                      "jump_password",
                                      "jump_private_key",
                                      "jump_passphrase",
                                      "jump_agent",
                                      "jump_known_hosts",
                                      "jump_fingerprint",
                                      "resume",
                                      "preserve",
                                      "compression",
                                      "rate_limit",
                                      "certificate"};
constexpr const char* kOptInMessages[] = {"'accept_new_host_key' must be true or false",
                                          "'hash_known_hosts' must be true or false",
                                          "'agent' must be true or false",
                                          "'session_error' must be true or false",
                                          "'strict_listing' must be true or false",
                                          "'folders' must be true or false",
                                          "'list_pages' must be true or false",
                                          "'resume' must be true or false",
                                          "'preserve' must be true or false",
                                          "'sftp_channels' must be a number from 1 to 16",
                                          "'known_hosts' is longer than 1023 bytes",
                                          "'private_key_data' is longer than 16384 bytes",
                                          "'public_key_data' is longer than 16384 bytes",
                                          "'error_detail' must be true or false",
                                          "'jump_agent' must be true or false",
                                          "'jump_private_key' is longer than 1023 bytes",
                                          "'jump_known_hosts' is longer than 1023 bytes",
                                          "'compression' must be true or false",
                                          "'rate_limit' must be a number from 0 to 2147483647",
                                          "'certificate' is longer than 1023 bytes"};

std::string bad_escape_message(const char* key) {
  return std::string("'") + key + kBadEscapeSuffix;
}

std::string too_long_message(const Field& f) {
  return std::string("'") + f.key + "' is longer than " + std::to_string(f.capacity - 1) + " bytes";
}

bool is_step_message(const std::string& message) {
  if (message == kRequired || message == kNotObject || message == kHostRequired ||
      message == kUserRequired) {
    return true;
  }
  for (const Field& f : kFields) {
    if (message == bad_escape_message(f.key)) return true;
    if (f.whole && message == too_long_message(f)) return true;
  }
  for (const char* key : kOptInKeys) {
    if (message == bad_escape_message(key)) return true;
  }
  for (const char* known : kOptInMessages) {
    if (message == known) return true;
  }
  return false;
}

struct Outcome {
  int32_t status;
  std::string error;
  std::map<std::string, std::string> texts;  // by key, for the six text fields
  int32_t port;
  int32_t timeout_ms;
};

// --- The model for strictly valid flat objects --------------------------------------------------

struct Member {
  std::string key;    // as written between its quotes
  std::string value;  // a string's body as written, or a primitive's text
  bool quoted;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits text that nlohmann has accepted as JSON into the members of its top-level object, as
// written; nothing when the text is not an object or a value is an object or an array.
std::optional<std::vector<Member>> flat_members(std::string_view text) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() && is_json_space(text[at])) ++at;
  };
  auto read_string = [&](std::string& out) {
    const std::size_t start = ++at;  // past the opening quote
    while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    out.assign(text.substr(start, at - start));
    ++at;  // past the closing quote
  };
  skip_space();
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  std::vector<Member> members;
  skip_space();
  if (at < text.size() && text[at] == '}') return members;
  while (at < text.size()) {
    skip_space();
    Member m{};
    read_string(m.key);
    skip_space();
    ++at;  // the colon
    skip_space();
    if (at >= text.size() || text[at] == '{' || text[at] == '[') return std::nullopt;
    if (text[at] == '"') {
      m.quoted = true;
      read_string(m.value);
    } else {
      const std::size_t start = at;
      while (at < text.size() && text[at] != ',' && text[at] != '}' && !is_json_space(text[at])) {
        ++at;
      }
      m.value.assign(text.substr(start, at - start));
    }
    members.push_back(m);
    skip_space();
    if (at >= text.size() || text[at] == '}') break;
    ++at;  // the comma
  }
  return members;
}

// The decoded text of a string body, by nlohmann (which has accepted the whole text already).
std::string decode_body(const std::string& body) {
  return nlohmann::json::parse("\"" + body + "\"").get<std::string>();
}

// strtol with base 10, keeping the low 32 bits as a signed value.
int32_t number_of(const std::string& text) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

// The same members written again with the colon left out of every member (every other one when
// alternate): jsmn accepts that, and each key must still get its own value.
std::string without_colons(const std::vector<Member>& members, bool alternate) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (i > 0) text += ",";
    text += "\"" + m.key + "\"" + (alternate && i % 2 == 1 ? ":" : " ");
    text += m.quoted ? "\"" + m.value + "\"" : m.value;
  }
  return text + "}";
}

std::optional<Outcome> expected_outcome(const std::string& text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(text);
  if (!parsed.is_object()) return Outcome{-1, kNotObject, {}, 0, 0};
  const auto members = flat_members(text);
  if (!members) return std::nullopt;
  for (const Member& m : *members) {
    for (const char* key : kOptInKeys) {
      if (m.key == key) return std::nullopt;
    }
  }
  const std::size_t tokens = 1 + 2 * members->size();
  if (tokens > static_cast<std::size_t>(tarnwick::kMaxConfigTokens)) {
    return Outcome{-1, kNotObject, {}, 0, 0};
  }

  Outcome expected{0, "", {}, kDefaultPort, kDefaultTimeoutMs};
  std::map<std::string, bool> found;
  const Field* too_long = nullptr;  // the first whole-only value that does not fit
  for (const Field& f : kFields) {
    const Member* first = nullptr;
    for (const Member& m : *members) {
      if (m.key == f.key) {
        first = &m;
        break;
      }
    }
    std::string value;
    if (first != nullptr) {
      value = first->quoted ? decode_body(first->value) : first->value;
      if (value.find('\0') != std::string::npos) {
        return Outcome{-1, bad_escape_message(f.key), {}, 0, 0};
      }
    }
    found[f.key] = first != nullptr;
    if (f.whole && value.size() > f.capacity - 1 && too_long == nullptr) too_long = &f;
    expected.texts[f.key] = value.substr(0, f.capacity - 1);
  }
  if (found["port"]) expected.port = number_of(expected.texts["port"]);
  if (found["timeout_ms"]) expected.timeout_ms = number_of(expected.texts["timeout_ms"]);
  expected.texts.erase("port");
  expected.texts.erase("timeout_ms");
  if (expected.texts["host"].empty()) return Outcome{-1, kHostRequired, {}, 0, 0};
  if (expected.texts["user"].empty()) return Outcome{-1, kUserRequired, {}, 0, 0};
  if (too_long != nullptr) return Outcome{-1, too_long_message(*too_long), {}, 0, 0};
  if (expected.port < kLowestPort || expected.port > kHighestPort) expected.port = kDefaultPort;
  if (expected.timeout_ms < kLowestTimeoutMs) expected.timeout_ms = kDefaultTimeoutMs;
  return expected;
}

// --- Invariants for any input --------------------------------------------------------------------

bool terminated_within(const char* text, std::size_t capacity) {
  return std::memchr(text, '\0', capacity) != nullptr;
}

Outcome run_step(const char* text) {
  tarnwick::clear_error();
  ConnectionConfig config;
  Outcome got{tarnwick::parse_config(text, config), tarnwick::g_error, {}, 0, 0};
  fuzz::check(terminated_within(tarnwick::g_error, tarnwick::kErrorCapacity),
              "g_error is NUL-terminated");
  if (got.status != 0) {
    fuzz::check(got.status == -1, "the step returns 0 or -1");
    fuzz::check(is_step_message(got.error), "failure leaves one of the step's messages", got.error);
    return got;
  }
  fuzz::check(got.error.empty(), "success leaves no message", got.error);
  fuzz::check(terminated_within(config.host, sizeof config.host) &&
                  terminated_within(config.user, sizeof config.user) &&
                  terminated_within(config.password, sizeof config.password) &&
                  terminated_within(config.private_key, sizeof config.private_key) &&
                  terminated_within(config.passphrase, sizeof config.passphrase) &&
                  terminated_within(config.fingerprint, sizeof config.fingerprint),
              "every text is NUL-terminated within its capacity");
  fuzz::check(config.host[0] != '\0' && config.user[0] != '\0', "host and user are not empty");
  fuzz::check(config.port >= kLowestPort && config.port <= kHighestPort, "port is in range");
  fuzz::check(config.timeout_ms >= kLowestTimeoutMs, "timeout_ms is at least 1000");
  got.texts = {{"host", config.host},
               {"user", config.user},
               {"password", config.password},
               {"private_key", config.private_key},
               {"passphrase", config.passphrase},
               {"fingerprint", config.fingerprint}};
  got.port = config.port;
  got.timeout_ms = config.timeout_ms;
  return got;
}

std::string describe(const Outcome& o) {
  std::string s = "status " + std::to_string(o.status) + " error '" + o.error + "' port " +
                  std::to_string(o.port) + " timeout_ms " + std::to_string(o.timeout_ms);
  for (const auto& [key, value] : o.texts) s += "\n  " + key + "='" + value + "'";
  return s;
}

std::string object_from_lines(std::string_view lines) {
  std::string object = "{";
  for (const Field& f : kFields) {
    const std::size_t cut = lines.find('\n');
    if (object.size() > 1) object += ",";
    object += std::string("\"") + f.key + "\":\"" + std::string(lines.substr(0, cut)) + "\"";
    if (cut == std::string_view::npos) break;
    lines.remove_prefix(cut + 1);
  }
  return object + "}";
}

Outcome run_step_on_copy(const std::string& source) {
  // The text sits in an allocation that ends at its NUL, so reading past it is an ASan report.
  const auto text = std::make_unique<char[]>(source.size() + 1);
  std::memcpy(text.get(), source.c_str(), source.size() + 1);
  return run_step(text.get());
}

void expect_outcome(const std::string& source, const Outcome& got, const Outcome& expected,
                    const char* property) {
  const bool same = got.status == expected.status && got.error == expected.error &&
                    (got.status != 0 || (got.texts == expected.texts && got.port == expected.port &&
                                         got.timeout_ms == expected.timeout_ms));
  if (!same) {
    fuzz::fail(property,
               "text " + source + "\ngot " + describe(got) + "\nexpected " + describe(expected));
  }
}

void check_text(const std::string& source) {
  const Outcome got = run_step_on_copy(source);
  const auto expected = expected_outcome(source);
  if (!expected) return;
  expect_outcome(source, got, *expected, "a valid flat object gives what it spells");
  const auto members = flat_members(source);
  if (!members || members->empty() || expected->error == kNotObject) return;
  for (const bool alternate : {false, true}) {
    const std::string loose = without_colons(*members, alternate);
    expect_outcome(loose, run_step_on_copy(loose), *expected,
                   "a flat object without its colons gives what it spells");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const std::string source(bytes, strnlen(bytes, size));
  check_text(source);
  check_text(object_from_lines(source));
  return 0;
}
