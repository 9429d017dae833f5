// One parsed command of an invocation and the table that says how each command is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class CommandKind {
  List,
  Stat,
  Realpath,
  Info,
  Mkdir,
  Rmdir,
  Delete,
  Rename,
  Chmod,
  Download,
  Upload,
  LocalList,
  Log,
};

// How a command is written on the command line and what it may take.
struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::size_t min_args;
  std::size_t max_args;
  std::string_view synopsis;  // arguments as shown in messages
  bool needs_session;
  bool takes_json;
  bool takes_scp;   // --scp
  bool takes_mode;  // --mode OCTAL (only together with --scp)
};

// Every command, in the order --help shows them. Null when name is no command.
const CommandSpec* find_command(std::string_view name);

struct Command {
  const CommandSpec* definition = nullptr;
  std::vector<std::string> args;  // positional arguments, defaults already filled in
  bool json = false;
  bool scp = false;
  std::optional<int> mode;  // permission bits for an SCP upload
};

}  // namespace cli
