#include "session/config.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#define JSMN_STATIC
#include <jsmn.h>

#include "core/error.h"
#include "platform/memory.h"

namespace tarnwick {

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s (jsmn has already checked that they are there).
uint32_t read_hex4(const char* s) noexcept {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 4) | static_cast<uint32_t>(hex_value(s[i]));
  return v;
}

int encode_utf8(uint32_t cp, char out[4]) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

char simple_unescape(char c) noexcept {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Decodes the JSON string body s[0..len) into out, cut to capacity - 1 bytes (cut tells whether
// anything was left out). False when an escape decodes to NUL or to an unpaired surrogate, which no
// C string can carry.
bool decode_json_string(const char* s, int len, char* out, std::size_t capacity,
                        bool& cut) noexcept {
  const std::size_t limit = capacity - 1;
  std::size_t n = 0;
  auto put = [&](const char* bytes, int count) {
    for (int k = 0; k < count; ++k) {
      if (n == limit) {
        cut = true;
        return;
      }
      out[n++] = bytes[k];
    }
  };
  for (int i = 0; i < len;) {
    if (s[i] != '\\' || i + 1 >= len) {
      put(&s[i], 1);
      ++i;
      continue;
    }
    const char e = s[i + 1];
    if (e != 'u') {
      const char c = simple_unescape(e);
      if (c == 0) return false;  // jsmn rejects any other escape; kept for safety
      put(&c, 1);
      i += 2;
      continue;
    }
    if (i + 6 > len) return false;
    uint32_t cp = read_hex4(s + i + 2);
    i += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 6 > len || s[i] != '\\' || s[i + 1] != 'u') return false;
      const uint32_t low = read_hex4(s + i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    if (cp == 0) return false;
    char bytes[4];
    put(bytes, encode_utf8(cp, bytes));
  }
  out[n] = '\0';
  return true;
}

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
      return decode_json_string(text + value.start, len, out, capacity, cut) ? Lookup::Found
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
}

int32_t parse_config(const char* config_json, ConnectionConfig& config) noexcept {
  if (config_json == nullptr || config_json[0] == '\0') {
    set_error("config_json is required");
    return -1;
  }
  jsmn_parser parser;
  jsmn_init(&parser);
  jsmntok_t tokens[kMaxConfigTokens];
  const int count =
      jsmn_parse(&parser, config_json, std::strlen(config_json), tokens, kMaxConfigTokens);
  if (count <= 0 || tokens[0].type != JSMN_OBJECT) {
    set_error("config_json is not a JSON object");
    return -1;
  }

  Members members;
  MemberWalk(tokens, count, members).run();

  // Looks each key up in a fixed order; a value that cannot be decoded fails the step at once.
  bool bad_escape = false;
  auto lookup = [&](const char* key, char* out, std::size_t capacity, bool* cut = nullptr) {
    if (bad_escape) return false;
    bool value_cut = false;
    const Lookup r = json_get(config_json, tokens, members, key, out, capacity, value_cut);
    if (cut != nullptr) *cut = value_cut;
    if (r == Lookup::BadEscape) {
      set_error("'%s' holds an escape that decodes to NUL or to an unpaired surrogate", key);
      bad_escape = true;
    }
    return r == Lookup::Found;
  };
  char port_text[kNumberTextCapacity];
  char timeout_text[kNumberTextCapacity];
  lookup("host", config.host, sizeof config.host);
  lookup("user", config.user, sizeof config.user);
  lookup("password", config.password, sizeof config.password);
  bool private_key_cut = false;
  lookup("private_key", config.private_key, sizeof config.private_key, &private_key_cut);
  lookup("passphrase", config.passphrase, sizeof config.passphrase);
  const bool port_found = lookup("port", port_text, sizeof port_text);
  const bool timeout_found = lookup("timeout_ms", timeout_text, sizeof timeout_text);
  lookup("fingerprint", config.fingerprint, sizeof config.fingerprint);
  bool known_hosts_cut = false;
  lookup("known_hosts", config.known_hosts, sizeof config.known_hosts, &known_hosts_cut);
  const struct {
    const char* key;
    bool* value;
  } switches[] = {{"accept_new_host_key", &config.accept_new_host_key},
                  {"session_error", &config.session_error},
                  {"hash_known_hosts", &config.hash_known_hosts},
                  {"agent", &config.agent},
                  {"strict_listing", &config.strict_listing}};
  char switch_texts[std::size(switches)][kSwitchTextCapacity];
  for (std::size_t i = 0; i < std::size(switches); ++i) {
    lookup(switches[i].key, switch_texts[i], sizeof switch_texts[i]);
  }
  bool private_key_data_cut = false;
  lookup("private_key_data", config.private_key_data, sizeof config.private_key_data,
         &private_key_data_cut);
  bool public_key_data_cut = false;
  lookup("public_key_data", config.public_key_data, sizeof config.public_key_data,
         &public_key_data_cut);
  if (bad_escape) return -1;
  config.port = port_found ? to_int32(port_text) : kDefaultPort;
  config.timeout_ms = timeout_found ? to_int32(timeout_text) : kDefaultTimeoutMs;

  if (config.host[0] == '\0') {
    set_error("'host' is required");
    return -1;
  }
  if (config.user[0] == '\0') {
    set_error("'user' is required");
    return -1;
  }
  // A misspelt switch is refused rather than taken as off: off would quietly drop what was asked.
  for (std::size_t i = 0; i < std::size(switches); ++i) {
    if (!parse_switch(switch_texts[i], switches[i].value)) {
      set_error("'%s' must be true or false", switches[i].key);
      return -1;
    }
  }
  // Refused whole: a path cut to fit names another file (another key to log in with, another
  // known_hosts file to create and append to), and a key text cut to fit would only fail later
  // with a misleading parse error.
  const struct {
    const char* key;
    bool too_long;
    std::size_t limit;
  } whole_values[] = {{"private_key", private_key_cut, kPrivateKeyCapacity - 1},
                      {"known_hosts", known_hosts_cut, kKnownHostsPathCapacity - 1},
                      {"private_key_data", private_key_data_cut, kKeyDataLimit},
                      {"public_key_data", public_key_data_cut, kKeyDataLimit}};
  for (const auto& v : whole_values) {
    if (v.too_long) {
      set_error("'%s' is longer than %zu bytes", v.key, v.limit);
      return -1;
    }
  }
  if (parse_tree_settings(lookup, config.trees) != 0) return -1;
  if (config.port < 1 || config.port > 65535) config.port = kDefaultPort;
  if (config.timeout_ms < kMinTimeoutMs) config.timeout_ms = kDefaultTimeoutMs;
  return 0;
}

}  // namespace tarnwick
