// One parsed command of an invocation and the table that says how each command is written.
#pragma once

#include <cstddef>
#include <limits>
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

// A command that takes any number of arguments above its minimum.
inline constexpr std::size_t kAnyArgumentCount = std::numeric_limits<std::size_t>::max();

// How a command is written on the command line and what it may take.
struct CommandDefinition {
  std::string_view name{};
  CommandKind kind{};
  std::size_t min_args = 0;
  std::size_t max_args = 0;
  std::string_view synopsis{};  // arguments as shown in messages
  bool needs_session = true;
  bool takes_json = false;
  bool takes_scp = false;        // --scp
  bool takes_mode = false;       // --mode OCTAL (only together with --scp)
  bool takes_recursive = false;  // -r, --recursive
};

// Every command, in the order --help shows them. Null when name is no command.
const CommandDefinition* find_command(std::string_view name);

struct Command {
  const CommandDefinition* definition = nullptr;
  std::vector<std::string> args;  // positional arguments, defaults already filled in
  bool json = false;
  bool scp = false;
  bool recursive = false;
  bool resume = false;      // -a: a cancel keeps the partial file for the next run
  std::optional<int> mode;  // permission bits for an SCP upload
};

// The kinds whose arguments are sources followed by one destination.
bool is_transfer(CommandKind kind);

}  // namespace cli
