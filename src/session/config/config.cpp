#include "session/config/config.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#define JSMN_STATIC
#include <jsmn.h>

#include "core/error.h"
#include "core/json.h"
#include "platform/memory.h"

namespace tarnwick {

namespace {

// Result of looking a key up.
enum class Lookup { NotFound = 0, Found = 1, BadEscape = -1 };

bool token_equals(const char* text, const jsmntok_t& t, const char* key) noexcept {
  const std::size_t key_len = std::strlen(key);
  return t.type == JSMN_STRING && t.end - t.start >= 0 &&
         static_cast<std::size_t>(t.end - t.start) == key_len &&
         std::memcmp(text + t.start, key, key_len) == 0;
}

// The members of every object in the text, in text order: each a key token and its value token.
// Only a token in key position is ever compared with a key, so a value is never taken for one.
struct Member {
  int key;
  int value;
};

struct Members {
  Member list[kMaxConfigTokens / 2];
  int count = 0;
};

bool is_container(const jsmntok_t& t) noexcept {
  return t.type == JSMN_OBJECT || t.type == JSMN_ARRAY;
}

// jsmn makes a scalar the parent of whatever follows its colon.
bool has_colon(const jsmntok_t& t) noexcept { return !is_container(t) && t.size > 0; }

class MemberWalk {
 public:
  MemberWalk(const jsmntok_t* tokens, int count, Members& out) noexcept
      : tokens_(tokens), count_(count), out_(out) {}

  void run() noexcept {
    for (int at = 0; at < count_;) at = item(at);
  }

 private:
  // Walks the item at index at (a scalar, or a container with everything inside it) and returns
  // the index just past it.
  int item(int at) noexcept {
    if (tokens_[at].type == JSMN_OBJECT) return object(at);
    if (tokens_[at].type == JSMN_ARRAY) return array(at);
    return at + 1;
  }

  bool inside(int at, int container) const noexcept {
    return at < count_ && tokens_[at].start < tokens_[container].end;
  }

  int array(int at) noexcept {
    int next = at + 1;
    while (inside(next, at)) next = item(next);
    return next;
  }

  // A key's value is the token after it, whether jsmn made it the key's child (after a colon) or
  // its next sibling (the colon left out). A key without a colon has no value when the next item
  // is itself a key with a colon, as in {"x","host":"h"}.
  int object(int at) noexcept {
    int next = at + 1;
    while (inside(next, at)) {
      const int key = next;
      if (is_container(tokens_[key])) {
        next = item(key);
        continue;
      }
      next = key + 1;
      if (!inside(next, at)) break;
      if (!has_colon(tokens_[key]) && has_colon(tokens_[next])) continue;
      if (out_.count < static_cast<int>(sizeof out_.list / sizeof out_.list[0])) {
        out_.list[out_.count++] = {key, next};
      }
      next = item(next);
    }
    return next;
  }

  const jsmntok_t* tokens_;
  int count_;
  Members& out_;
};

// strtol with base 10, keeping the low 32 bits as a signed value.
int32_t to_int32(const char* text) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
}

// Finds the first member whose key is a string equal to key and copies its value into out
// (capacity bytes, always NUL-terminated, empty when not found). A quoted value is decoded from
// JSON escapes to UTF-8 before it is cut to capacity - 1 bytes; any other value is copied as
// written. cut tells whether the value had to be cut.
Lookup json_get(const char* text, const jsmntok_t* tokens, const Members& members, const char* key,
                char* out, std::size_t capacity, bool& cut) noexcept {
  out[0] = '\0';
  cut = false;
  for (int m = 0; m < members.count; ++m) {
    if (!token_equals(text, tokens[members.list[m].key], key)) continue;
    const jsmntok_t& value = tokens[members.list[m].value];
    int len = value.end - value.start;
    if (len < 0) len = 0;
    if (value.type == JSMN_STRING) {
      return json_decode_string(text + value.start, static_cast<std::size_t>(len), out, capacity,
                                cut)
                 ? Lookup::Found
                 : Lookup::BadEscape;
    }
    if (static_cast<std::size_t>(len) >= capacity) {
      len = static_cast<int>(capacity - 1);
      cut = true;
    }
    std::memcpy(out, text + value.start, static_cast<std::size_t>(len));
    out[len] = '\0';
    return Lookup::Found;
  }
  return Lookup::NotFound;
}

// An absent or empty switch is off; true and false may be written bare or quoted.
bool parse_switch(const char* text, bool* out) noexcept {
  if (text[0] == '\0' || std::strcmp(text, "false") == 0) {
    *out = false;
    return true;
  }
  if (std::strcmp(text, "true") == 0) {
    *out = true;
    return true;
  }
  return false;
}

// What a key's value is, and so how its text is read and checked.
enum class Kind {
  Text,    // kept as decoded, in the record's own buffer
  Switch,  // true or false (parse_switch)
  Number,  // decimal text, converted as strtol does, with a range of its own
};

// What a text longer than its buffer does.
enum class WhenLong {
  Cut,     // cut to the buffer's capacity - 1 bytes
  Refuse,  // fails the step, naming the key and that limit
};

// What a number outside its range, or not a number, does.
enum class WhenBad {
  Fallback,  // takes the range's fallback, as an absent number does
  Refuse,    // fails the step, naming the key and the range (only an absent number falls back)
};

// A number outside low..high, or absent, is the fallback unless its key refuses bad values.
struct NumberRange {
  int32_t low;
  int32_t high;
  int32_t fallback;
};

// One key of the configuration: its name, its kind, where its value is stored, and what a value
// that is cut or not of its kind does.
struct Key {
  const char* name;
  Kind kind;
  char* text = nullptr;                  // Text: the record's buffer
  std::size_t capacity = 0;              // of the buffer the value's text is read into
  WhenLong when_long = WhenLong::Cut;    // Text
  bool* flag = nullptr;                  // Switch
  int32_t* number = nullptr;             // Number
  NumberRange range = {};                // Number
  WhenBad when_bad = WhenBad::Fallback;  // Number
};

template <std::size_t N>
constexpr Key text_key(const char* name, char (&out)[N], WhenLong when_long = WhenLong::Cut) {
  return {.name = name, .kind = Kind::Text, .text = out, .capacity = N, .when_long = when_long};
}

constexpr Key switch_key(const char* name, bool& out) {
  return {.name = name, .kind = Kind::Switch, .capacity = kSwitchTextCapacity, .flag = &out};
}

constexpr Key number_key(const char* name, int32_t& out, NumberRange range,
                         WhenBad when_bad = WhenBad::Fallback) {
  return {.name = name,
          .kind = Kind::Number,
          .capacity = kNumberTextCapacity,
          .number = &out,
          .range = range,
          .when_bad = when_bad};
}

// sftp_channels left out: the count follows folders, once every row is read.
constexpr int32_t kChannelsFollowFolders = 0;

// Every key the configuration knows, in the order the step looks them up. The checks after the
// lookups walk the rows in this order too, so the first key that fails a check is the one named.
// host and user, the two keys every configuration needs, are also checked by name; an opt-in key
// is one more row here (and its field in ConnectionConfig).
auto config_keys(ConnectionConfig& c) {
  return std::to_array<Key>({
      text_key("host", c.host),
      text_key("user", c.user),
      text_key("password", c.password),
      text_key("private_key", c.private_key, WhenLong::Refuse),
      text_key("passphrase", c.passphrase),
      number_key("port", c.port, {kLowestPort, kHighestPort, kDefaultPort}),
      number_key("timeout_ms", c.timeout_ms,
                 {kMinTimeoutMs, std::numeric_limits<int32_t>::max(), kDefaultTimeoutMs}),
      text_key("fingerprint", c.fingerprint),
      text_key("known_hosts", c.known_hosts, WhenLong::Refuse),
      switch_key("accept_new_host_key", c.accept_new_host_key),
      switch_key("session_error", c.session_error),
      switch_key("hash_known_hosts", c.hash_known_hosts),
      switch_key("agent", c.agent),
      switch_key("strict_listing", c.strict_listing),
      text_key("private_key_data", c.private_key_data, WhenLong::Refuse),
      text_key("public_key_data", c.public_key_data, WhenLong::Refuse),
      switch_key("folders", c.trees.folders),
      number_key("sftp_channels", c.trees.sftp_channels,
                 {1, kMaxSftpChannels, kChannelsFollowFolders}, WhenBad::Refuse),
      switch_key("list_pages", c.trees.list_pages),
      switch_key("error_detail", c.error_detail),
      text_key("jump_host", c.jump.host),
      number_key("jump_port", c.jump.port, {kLowestPort, kHighestPort, kDefaultPort}),
      text_key("jump_user", c.jump.user),
      text_key("jump_password", c.jump.password),
      text_key("jump_private_key", c.jump.private_key, WhenLong::Refuse),
      text_key("jump_passphrase", c.jump.passphrase),
      switch_key("jump_agent", c.jump.agent),
      text_key("jump_known_hosts", c.jump.known_hosts, WhenLong::Refuse),
      text_key("jump_fingerprint", c.jump.fingerprint),
      switch_key("resume", c.transfers.resume),
      switch_key("preserve", c.transfers.preserve),
      switch_key("compression", c.compression),
      number_key("rate_limit", c.rate_limit,
                 {kNoRateLimit, std::numeric_limits<int32_t>::max(), kNoRateLimit},
                 WhenBad::Refuse),
      text_key("certificate", c.certificate, WhenLong::Refuse),
  });
}

// What the lookup of one key found, kept for the checks that follow every lookup.
struct Value {
  bool found = false;
  bool cut = false;
  char text[kNumberTextCapacity] = {};  // a Switch's or a Number's text
};
static_assert(kSwitchTextCapacity <= kNumberTextCapacity, "a switch's text fits the scratch");

int32_t number_value(const Value& v, const NumberRange& range) noexcept {
  if (!v.found) return range.fallback;
  const int32_t value = to_int32(v.text);
  return value < range.low || value > range.high ? range.fallback : value;
}

// For a key that refuses bad values: false unless the whole text is a decimal number in range.
bool refusing_number_value(const Value& v, const NumberRange& range, int32_t& out) noexcept {
  if (!v.found) {
    out = range.fallback;
    return true;
  }
  char* end = nullptr;
  const long value = std::strtol(v.text, &end, 10);
  if (end == v.text || *end != '\0' || value < range.low || value > range.high) return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

ConnectionConfig::ConnectionConfig() noexcept
    : host{},
      user{},
      password{},
      private_key{},
      passphrase{},
      fingerprint{},
      private_key_data{},
      public_key_data{},
      agent(false),
      port(kDefaultPort),
      timeout_ms(kDefaultTimeoutMs),
      known_hosts{},
      accept_new_host_key(false),
      hash_known_hosts(false),
      strict_listing(false) {}

ConnectionConfig::~ConnectionConfig() { wipe_secrets(); }

void ConnectionConfig::wipe_secrets() noexcept {
  platform::wipe_secret(password, sizeof password);
  platform::wipe_secret(passphrase, sizeof passphrase);
  platform::wipe_secret(private_key_data, sizeof private_key_data);
  platform::wipe_secret(jump.password, sizeof jump.password);
  platform::wipe_secret(jump.passphrase, sizeof jump.passphrase);
}

int32_t parse_config(const char* config_json, ConnectionConfig& config) noexcept {
  if (config_json == nullptr || config_json[0] == '\0') {
    set_error(messages::kConfigMissing);
    return -1;
  }
  jsmn_parser parser;
  jsmn_init(&parser);
  jsmntok_t tokens[kMaxConfigTokens];
  const int count =
      jsmn_parse(&parser, config_json, std::strlen(config_json), tokens, kMaxConfigTokens);
  if (count <= 0 || tokens[0].type != JSMN_OBJECT) {
    set_error(messages::kConfigNotObject);
    return -1;
  }

  Members members;
  MemberWalk(tokens, count, members).run();

  // Looks each key up in a fixed order; a value that cannot be decoded fails the step at once.
  bool bad_escape = false;
  auto lookup = [&](const char* key, char* out, std::size_t capacity, bool& cut) {
    if (bad_escape) return false;
    const Lookup r = json_get(config_json, tokens, members, key, out, capacity, cut);
    if (r == Lookup::BadEscape) {
      set_error(messages::kConfigBadEscape, key);
      bad_escape = true;
    }
    return r == Lookup::Found;
  };
  const auto keys = config_keys(config);
  Value values[std::tuple_size_v<decltype(keys)>];
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    char* out = keys[i].kind == Kind::Text ? keys[i].text : values[i].text;
    values[i].found = lookup(keys[i].name, out, keys[i].capacity, values[i].cut);
  }
  if (bad_escape) return -1;

  if (config.host[0] == '\0') {
    set_error(messages::kHostRequired);
    return -1;
  }
  if (config.user[0] == '\0') {
    set_error(messages::kUserRequired);
    return -1;
  }
  // A misspelt switch is refused rather than taken as off: off would quietly drop what was asked.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    if (keys[i].kind == Kind::Switch && !parse_switch(values[i].text, keys[i].flag)) {
      set_error(messages::kSwitchNotBoolean, keys[i].name);
      return -1;
    }
  }
  // Refused whole: a path cut to fit names another file (another key to log in with, another
  // known_hosts file to create and append to), and a key text cut to fit would only fail later
  // with a misleading parse error.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    if (keys[i].when_long == WhenLong::Refuse && values[i].cut) {
      set_error(messages::kValueTooLong, keys[i].name, keys[i].capacity - 1);
      return -1;
    }
  }
  // Numbers out of range or absent take their fallback, unless their key refuses bad values.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    if (keys[i].kind != Kind::Number) continue;
    if (keys[i].when_bad == WhenBad::Fallback) {
      *keys[i].number = number_value(values[i], keys[i].range);
    } else if (!refusing_number_value(values[i], keys[i].range, *keys[i].number)) {
      set_error(messages::kNumberOutOfRange, keys[i].name, static_cast<int>(keys[i].range.low),
                static_cast<int>(keys[i].range.high));
      return -1;
    }
  }
  if (config.trees.sftp_channels == kChannelsFollowFolders) {
    config.trees.sftp_channels = config.trees.folders ? kDefaultTreeChannels : 1;
  }
  return 0;
}

}  // namespace tarnwick
