#include "arguments.h"

#include <array>
#include <string_view>

namespace cli {

namespace {

constexpr std::string_view kCommandSeparator = "--";
constexpr std::string_view kOptionPrefix = "--";
constexpr std::string_view kShortHelp = "-h";
constexpr int kMaxMode = 07777;

bool is_option(const std::string& word) {
  return word.size() > kOptionPrefix.size() && word.starts_with(kOptionPrefix);
}

// Splits "--name=value" into its name and value; a word without '=' has no inline value.
struct OptionWord {
  std::string name;
  std::optional<std::string> inline_value;
};

OptionWord split_option(const std::string& word) {
  const auto equals = word.find('=');
  if (equals == std::string::npos) return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

// Reads words one at a time, for options that take the next word as their value.
class WordCursor {
 public:
  explicit WordCursor(const std::vector<std::string>& words) : words_(words) {}
  bool done() const { return next_ >= words_.size(); }
  const std::string& peek() const { return words_[next_]; }
  const std::string& take() { return words_[next_++]; }

 private:
  const std::vector<std::string>& words_;
  std::size_t next_ = 0;
};

// The value of an option: its inline "=value" or the next word. False (with error) when missing.
bool option_value(const OptionWord& option, WordCursor& cursor, std::string& value,
                  std::string& error) {
  if (option.inline_value) {
    value = *option.inline_value;
    return true;
  }
  if (cursor.done() || cursor.peek() == kCommandSeparator) {
    error = "option '" + option.name + "' needs a value";
    return false;
  }
  value = cursor.take();
  return true;
}

bool refuse_inline_value(const OptionWord& option, std::string& error) {
  if (!option.inline_value) return true;
  error = "option '" + option.name + "' takes no value";
  return false;
}

// The text after the last '/', which names the copy when the user gave no destination.
std::string last_component(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fill_destination(Command& command, std::string& error) {
  if (command.args.size() == 2) return true;
  const std::string name = last_component(command.args[0]);
  if (name.empty() || name == "." || name == "..") {
    error = "cannot name the copy of '" + command.args[0] + "'; give the destination path too";
    return false;
  }
  command.args.push_back(name);
  return true;
}

struct GlobalFlags {
  bool json = false;
};

// Parses one option before the first command. False with error on a bad option.
bool parse_global_option(WordCursor& cursor, ParsedArguments& parsed, GlobalFlags& flags) {
  const OptionWord option = split_option(cursor.take());
  std::string& error = parsed.usage_error;
  Invocation& inv = parsed.invocation;
  ConnectionSettings& s = inv.options;
  std::string value;

  if (option.name == "--help" || option.name == "--version") {
    if (!refuse_inline_value(option, error)) return false;
    parsed.request = option.name == "--help" ? Request::Help : Request::Version;
    return true;
  }
  if (option.name == "--json" || option.name == "--quiet") {
    if (!refuse_inline_value(option, error)) return false;
    (option.name == "--json" ? flags.json : inv.quiet) = true;
    return true;
  }

  using Text = std::optional<std::string> ConnectionSettings::*;
  constexpr std::array<std::pair<std::string_view, Text>, 4> kTextOptions = {{
      {"--host", &ConnectionSettings::host},
      {"--user", &ConnectionSettings::user},
      {"--key", &ConnectionSettings::private_key},
      {"--fingerprint", &ConnectionSettings::fingerprint},
  }};
  for (const auto& [name, member] : kTextOptions) {
    if (option.name != name) continue;
    if (!option_value(option, cursor, value, error)) return false;
    if (value.empty()) {
      error = "option '" + option.name + "' needs a non-empty value";
      return false;
    }
    s.*member = value;
    return true;
  }
  if (option.name == "--config") {
    if (!option_value(option, cursor, value, error)) return false;
    inv.config_file = value;
    return true;
  }
  if (option.name == "--port") {
    if (!option_value(option, cursor, value, error)) return false;
    s.port = parse_port(value);
    if (!s.port) error = "--port must be a number from 1 to 65535, not '" + value + "'";
    return s.port.has_value();
  }
  if (option.name == "--timeout-ms") {
    if (!option_value(option, cursor, value, error)) return false;
    s.timeout_ms = parse_timeout_ms(value);
    if (!s.timeout_ms) error = "--timeout-ms must be a number of at least 1000, not '" + value + "'";
    return s.timeout_ms.has_value();
  }
  if (option.name == "--password" || option.name == "--passphrase") {
    error = "unknown option '" + option.name +
            "': secrets never go on the command line; set TARNWICK_PASSWORD or TARNWICK_PASSPHRASE";
    return false;
  }
  error = "unknown option '" + option.name + "'";
  return false;
}

// Parses the words of one command, up to the next separator.
bool parse_command(WordCursor& cursor, const GlobalFlags& flags, Command& command,
                   std::string& error) {
  const std::string& name = cursor.take();
  command.definition = find_command(name);
  if (command.definition == nullptr) {
    error = "unknown command '" + name + "'";
    return false;
  }
  const CommandSpec& definition = *command.definition;
  std::string value;
  while (!cursor.done() && cursor.peek() != kCommandSeparator) {
    if (!is_option(cursor.peek())) {
      command.args.push_back(cursor.take());
      continue;
    }
    const OptionWord option = split_option(cursor.take());
    if (option.name == "--json" && definition.takes_json) {
      if (!refuse_inline_value(option, error)) return false;
      command.json = true;
    } else if (option.name == "--scp" && definition.takes_scp) {
      if (!refuse_inline_value(option, error)) return false;
      command.scp = true;
    } else if (option.name == "--mode" && definition.takes_mode) {
      if (!option_value(option, cursor, value, error)) return false;
      command.mode = parse_octal_mode(value);
      if (!command.mode) {
        error = "--mode must be octal permissions such as 644, not '" + value + "'";
        return false;
      }
    } else {
      error = "command '" + name + "' has no option '" + option.name + "'";
      return false;
    }
  }
  const std::string usage = std::string(definition.name) + " " + std::string(definition.synopsis);
  if (command.args.size() < definition.min_args || command.args.size() > definition.max_args) {
    error = "wrong number of arguments; usage: " + usage;
    return false;
  }
  if (command.mode && !command.scp) {
    error = "--mode needs --scp (an SFTP upload always creates the file with mode 0644)";
    return false;
  }
  if (definition.takes_json && flags.json) command.json = true;
  if (definition.kind == CommandKind::Chmod) {
    command.mode = parse_octal_mode(command.args[0]);
    if (!command.mode) {
      error = "chmod needs octal permissions such as 644 or 0755, not '" + command.args[0] + "'";
      return false;
    }
  }
  if (definition.kind == CommandKind::Download || definition.kind == CommandKind::Upload)
    return fill_destination(command, error);
  return true;
}

}  // namespace

std::optional<int> parse_octal_mode(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + (c - '0');
    if (mode > kMaxMode) return std::nullopt;
  }
  return mode;
}

ParsedArguments parse_arguments(const std::vector<std::string>& words) {
  ParsedArguments parsed;
  GlobalFlags flags;
  WordCursor cursor(words);
  while (!cursor.done() && (is_option(cursor.peek()) || cursor.peek() == kShortHelp)) {
    if (cursor.peek() == kShortHelp) {
      parsed.request = Request::Help;
      return parsed;
    }
    if (!parse_global_option(cursor, parsed, flags)) return parsed;
    if (parsed.request != Request::Run) return parsed;
  }
  // A "--" may close the options before the first command.
  if (!cursor.done() && cursor.peek() == kCommandSeparator) cursor.take();
  if (cursor.done()) {
    parsed.usage_error = "no command given";
    return parsed;
  }
  for (;;) {
    if (cursor.done() || cursor.peek() == kCommandSeparator) {
      parsed.usage_error = "expected a command after '--'";
      return parsed;
    }
    Command command;
    if (!parse_command(cursor, flags, command, parsed.usage_error)) return parsed;
    parsed.invocation.commands.push_back(std::move(command));
    if (cursor.done()) return parsed;
    cursor.take();  // the separator
  }
}

}  // namespace cli
