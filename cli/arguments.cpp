#include "arguments.h"

#include <string_view>

#include "address.h"
#include "options.h"
#include "paths.h"

namespace cli {

namespace {

constexpr std::string_view kCommandSeparator = "--";
constexpr std::string_view kLongPrefix = "--";
constexpr char kShortPrefix = '-';
constexpr std::string_view kRecursiveShort = "-r";
constexpr std::string_view kRecursiveLong = "--recursive";
constexpr int kMaxMode = 07777;
constexpr char kPreserveShort = 'p';

bool is_long_option(const std::string& word) {
  return word.size() > kLongPrefix.size() && word.starts_with(kLongPrefix);
}

// "-v", "-qv", "-P22": one or more short options (a lone "-" is a word, as for most tools).
bool is_short_cluster(const std::string& word) {
  return word.size() > 1 && word[0] == kShortPrefix && word[1] != kShortPrefix;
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

// The value of an option: its inline value or the next word. False (with error) when missing.
bool option_value(const std::string& name, const std::optional<std::string>& inline_value,
                  WordCursor& cursor, std::string& value, std::string& error) {
  if (inline_value) {
    value = *inline_value;
    return true;
  }
  if (cursor.done() || cursor.peek() == kCommandSeparator) {
    error = "option '" + name + "' needs a value";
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

// What a user of ssh, scp or sftp might type that means something else here.
std::string unknown_option(const std::string& name) {
  std::string error = "unknown option '" + name + "'";
  if (name == "--password" || name == "--passphrase")
    return error +
           ": secrets never go on the command line; set TARNWICK_PASSWORD or TARNWICK_PASSPHRASE";
  if (name == "-p") return error + " (the port is -P, as with sftp and scp)";
  return error;
}

bool apply_option(const GlobalOption& option, const std::string& shown_name,
                  const std::string& value, ParsedArguments& parsed) {
  const std::string error = option.apply(parsed, value);
  if (error.empty()) return true;
  parsed.usage_error = "option '" + shown_name + "' " + error;
  return false;
}

bool parse_long_option(WordCursor& cursor, ParsedArguments& parsed) {
  const OptionWord word = split_option(cursor.take());
  const GlobalOption* option = find_long_option(word.name);
  if (option == nullptr) {
    parsed.usage_error = unknown_option(word.name);
    return false;
  }
  std::string value;
  if (option->value_name.empty()) {
    if (!refuse_inline_value(word, parsed.usage_error)) return false;
  } else if (!option_value(word.name, word.inline_value, cursor, value, parsed.usage_error)) {
    return false;
  }
  return apply_option(*option, word.name, value, parsed);
}

bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Flags may share one word ("-qv"); an option with a value takes the rest of the word ("-P22")
// or the next word, as getopt reads them.
bool parse_short_cluster(WordCursor& cursor, ParsedArguments& parsed) {
  const std::string word = cursor.take();
  for (std::size_t i = 1; i < word.size(); ++i) {
    const std::string name = std::string(1, kShortPrefix) + word[i];
    // -p is preserve; followed by a number it is ssh's port, which here is -P.
    const bool last = i + 1 == word.size();
    if (word[i] == kPreserveShort &&
        (last ? !cursor.done() && is_number(cursor.peek()) : is_number(word.substr(i + 1)))) {
      parsed.usage_error = unknown_option(name);
      return false;
    }
    const GlobalOption* option = find_short_option(word[i]);
    if (option == nullptr) {
      parsed.usage_error = unknown_option(name);
      return false;
    }
    if (option->value_name.empty()) {
      if (!apply_option(*option, name, "", parsed)) return false;
      continue;
    }
    std::optional<std::string> attached;
    if (i + 1 < word.size()) attached = word.substr(i + 1);
    std::string value;
    if (!option_value(name, attached, cursor, value, parsed.usage_error)) return false;
    return apply_option(*option, name, value, parsed);
  }
  return true;
}

// Without a destination a download goes into the current folder and an upload into the login
// directory, each under the source's own name.
bool fill_destination(Command& command, std::string& error) {
  if (command.args.size() >= 2) return true;
  const std::string name = base_name(command.args[0]);
  if (!command.recursive && (name.empty() || name == "." || name == ".." || name == "/")) {
    error = "cannot name the copy of '" + command.args[0] + "'; give the destination path too";
    return false;
  }
  command.args.push_back(".");
  return true;
}

// Parses the words of one command, up to the next separator.
bool parse_command(WordCursor& cursor, const Invocation& inv, Command& command,
                   std::string& error) {
  const std::string& name = cursor.take();
  command.definition = find_command(name);
  if (command.definition == nullptr) {
    error = "unknown command '" + name + "'";
    return false;
  }
  const CommandDefinition& definition = *command.definition;
  std::string value;
  while (!cursor.done() && cursor.peek() != kCommandSeparator) {
    if (definition.takes_recursive && cursor.peek() == kRecursiveShort) {
      cursor.take();
      command.recursive = true;
      continue;
    }
    if (!is_long_option(cursor.peek())) {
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
    } else if (option.name == kRecursiveLong && definition.takes_recursive) {
      if (!refuse_inline_value(option, error)) return false;
      command.recursive = true;
    } else if (option.name == "--mode" && definition.takes_mode) {
      if (!option_value(option.name, option.inline_value, cursor, value, error)) return false;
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
  if (definition.takes_json && inv.json) command.json = true;
  if (definition.takes_recursive && inv.recursive) command.recursive = true;
  if (is_transfer(definition.kind) && inv.options.resume.value_or(false)) command.resume = true;
  if (definition.kind == CommandKind::Chmod) {
    command.mode = parse_octal_mode(command.args[0]);
    if (!command.mode) {
      error = "chmod needs octal permissions such as 644 or 0755, not '" + command.args[0] + "'";
      return false;
    }
  }
  return true;
}

// The server named by a bare [user@]host[:port] word. Options given as well win over its user
// and port, as with ssh; two different hosts are a mistake.
bool take_address(const std::string& word, Invocation& inv, std::string& error) {
  const AddressParse parsed = parse_address(word);
  if (!parsed.address) {
    error = parsed.error;
    return false;
  }
  const Address& address = *parsed.address;
  ConnectionSettings& s = inv.options;
  if (s.host && *s.host != address.host) {
    error = "two servers given: '" + *s.host + "' and '" + address.host + "'";
    return false;
  }
  s.host = address.host;
  if (!s.user) s.user = address.user;
  if (!s.port) s.port = address.port;
  return true;
}

// The remote arguments of a transfer: the sources of a download, the destination of an upload.
std::vector<std::string*> remote_arguments(Command& command) {
  std::vector<std::string*> remote;
  if (command.definition->kind == CommandKind::Download) {
    // A lone source is copied under its own name; with more words the last is the destination.
    const std::size_t sources = command.args.size() == 1 ? 1 : command.args.size() - 1;
    for (std::size_t i = 0; i < sources; ++i) remote.push_back(&command.args[i]);
  } else if (command.definition->kind == CommandKind::Upload && command.args.size() >= 2) {
    remote.push_back(&command.args.back());
  }
  return remote;
}

// scp's home forms: "host:" and "host:~" name the login directory, "host:~/x" a path in it.
// Relative paths start there on the server, so they need no home folder spelt out.
std::string from_login_directory(const std::string& path) {
  constexpr std::string_view kHome = "~";
  constexpr std::string_view kInHome = "~/";
  if (path.empty() || path == kHome || path == kInHome) return ".";
  if (path.starts_with(kInHome)) return path.substr(kInHome.size());
  return path;
}

bool same_server(const Address& a, const ConnectionSettings& s) {
  return s.host && a.host == *s.host && (!a.user || (s.user && *a.user == *s.user));
}

// scp's "[user@]host:path" in a transfer. When no server is named otherwise, the first such
// path names it; a path that names the run's own server loses the prefix; any other path is
// taken as it stands, so a remote name with a colon still works next to --host.
bool take_remote_locations(ParsedArguments& parsed, bool server_named) {
  Invocation& inv = parsed.invocation;
  bool server_from_paths = false;
  for (Command& command : inv.commands) {
    for (std::string* arg : remote_arguments(command)) {
      const std::optional<RemoteLocation> location = parse_remote_location(*arg);
      if (!location) continue;
      if (!server_named && !server_from_paths) {
        inv.options.host = location->address.host;
        if (!inv.options.user) inv.options.user = location->address.user;
        server_from_paths = true;
      } else if (!same_server(location->address, inv.options)) {
        if (server_named) continue;
        parsed.usage_error = "'" + *arg + "' names another server than '" + *inv.options.host +
                             "': one run talks to one server";
        return false;
      }
      *arg = from_login_directory(location->path);
    }
  }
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
  Invocation& inv = parsed.invocation;
  WordCursor cursor(words);
  bool address_given = false;
  // Options, and at most one server address, in any order before the first command.
  while (!cursor.done() && cursor.peek() != kCommandSeparator) {
    const std::string& word = cursor.peek();
    bool ok = true;
    if (is_long_option(word)) {
      ok = parse_long_option(cursor, parsed);
    } else if (is_short_cluster(word)) {
      ok = parse_short_cluster(cursor, parsed);
    } else if (find_command(word) == nullptr && !address_given && !inv.options.host) {
      ok = take_address(cursor.take(), inv, parsed.usage_error);
      address_given = true;
    } else {
      break;
    }
    if (!ok || parsed.request != Request::Run) return parsed;
  }
  const bool server_named = inv.options.host.has_value() || inv.config_file.has_value();
  // A "--" may close the options before the first command.
  if (!cursor.done() && cursor.peek() == kCommandSeparator) cursor.take();
  if (cursor.done()) {
    if (!inv.print_config) parsed.usage_error = "no command given";
    return parsed;
  }
  for (;;) {
    if (cursor.done() || cursor.peek() == kCommandSeparator) {
      parsed.usage_error = "expected a command after '--'";
      return parsed;
    }
    Command command;
    if (!parse_command(cursor, inv, command, parsed.usage_error)) return parsed;
    inv.commands.push_back(std::move(command));
    if (cursor.done()) break;
    cursor.take();  // the separator
  }
  if (!take_remote_locations(parsed, server_named)) return parsed;
  for (Command& command : inv.commands)
    if (is_transfer(command.definition->kind) && !fill_destination(command, parsed.usage_error))
      return parsed;
  return parsed;
}

}  // namespace cli
