#include "config_json.h"

#include <cstdio>

namespace cli {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;

void append_escaped(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (static_cast<unsigned char>(c) < kFirstPrintable) {
    char escape[sizeof "\\u0000"];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    out += escape;
    return;
  }
  out += c;
}

// Collects the members in call order; finish() adds the closing brace to a copy, so an object with
// nothing set comes out as {}.
class ObjectWriter {
 public:
  void text(const char* key, const std::optional<std::string>& value) {
    if (value) member(key, json_quote(*value));
  }
  template <typename Number>
  void number(const char* key, const std::optional<Number>& value) {
    if (value) member(key, std::to_string(*value));
  }
  void flag(const char* key, const std::optional<bool>& value) {
    if (value) member(key, *value ? "true" : "false");
  }
  std::string finish() { return out_ + "}"; }

 private:
  // json_value must already be valid JSON, since it is appended unchanged: text has to be quoted
  // by the caller, numbers and booleans not.
  void member(const char* key, const std::string& json_value) {
    // The text starts as the opening brace alone, so a size of 1 means no member yet and no comma.
    out_ += out_.size() > 1 ? "," : "";
    out_ += json_quote(key) + ":" + json_value;
  }
  std::string out_ = "{";
};

}  // namespace

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) append_escaped(out, c);
  return out + "\"";
}

std::string build_config_json(const ConnectionSettings& s) {
  ObjectWriter object;
  object.text("host", s.host);
  object.number("port", s.port);
  object.text("user", s.user);
  object.text("private_key", s.private_key);
  object.text("passphrase", s.passphrase);
  object.text("password", s.password);
  object.number("timeout_ms", s.timeout_ms);
  object.text("fingerprint", s.fingerprint);
  object.text("known_hosts", s.known_hosts);
  object.flag("accept_new_host_key", s.accept_new_host_key);
  object.flag("agent", s.agent);
  object.text("private_key_data", s.private_key_data);
  object.text("public_key_data", s.public_key_data);
  if (s.jump) {
    object.text("jump_host", s.jump->host);
    object.number("jump_port", s.jump->port);
    object.text("jump_user", s.jump->user);
    object.text("jump_private_key", s.jump->private_key);
    object.text("jump_known_hosts", s.jump->known_hosts);
    if (s.jump->agent) object.flag("jump_agent", true);
  }
  object.flag("compression", s.compression);
  object.number("rate_limit", s.rate_limit);
  object.flag("error_detail", s.error_detail);
  object.flag("resume", s.resume);
  object.flag("preserve", s.preserve);
  // A listing cut short by the server must fail rather than pass for the whole folder: a tree
  // copied from it would lack files without a word.
  object.flag("strict_listing", true);
  // -r copies a folder in one call, several files in flight; a listing comes in pages, so no
  // folder is too large for it.
  object.flag("folders", true);
  object.flag("list_pages", true);
  return object.finish();
}

}  // namespace cli
