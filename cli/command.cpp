/*
 * Holds the fixed table of commands and looks them up by name. The argument parser takes a
 * definition from here, then uses its limits and takes_ flags to accept or refuse the words that
 * follow. Supporting an existing option on another command therefore starts with its table entry.
 */
#include "command.h"

#include <array>

namespace cli {

namespace {

// Designated initializers must follow the member order of CommandDefinition, and a member left out
// keeps its default. The limits count words after the command name without options: rename takes
// exactly two, and chmod's MODE is one of its two. The synopsis is printed after the name in usage
// errors, so it should change together with the limits.
constexpr std::array kCommands = {
    CommandDefinition{.name = "list",
                      .kind = CommandKind::List,
                      .max_args = 1,
                      .synopsis = "[DIR]",
                      .takes_json = true},
    CommandDefinition{.name = "stat",
                      .kind = CommandKind::Stat,
                      .min_args = 1,
                      .max_args = 1,
                      .synopsis = "PATH",
                      .takes_json = true},
    CommandDefinition{
        .name = "realpath", .kind = CommandKind::Realpath, .max_args = 1, .synopsis = "[PATH]"},
    CommandDefinition{.name = "info", .kind = CommandKind::Info, .takes_json = true},
    CommandDefinition{.name = "mkdir",
                      .kind = CommandKind::Mkdir,
                      .min_args = 1,
                      .max_args = 1,
                      .synopsis = "DIR"},
    CommandDefinition{.name = "rmdir",
                      .kind = CommandKind::Rmdir,
                      .min_args = 1,
                      .max_args = 1,
                      .synopsis = "DIR"},
    CommandDefinition{.name = "delete",
                      .kind = CommandKind::Delete,
                      .min_args = 1,
                      .max_args = 1,
                      .synopsis = "FILE"},
    CommandDefinition{.name = "rename",
                      .kind = CommandKind::Rename,
                      .min_args = 2,
                      .max_args = 2,
                      .synopsis = "FROM TO"},
    CommandDefinition{.name = "chmod",
                      .kind = CommandKind::Chmod,
                      .min_args = 2,
                      .max_args = 2,
                      .synopsis = "MODE PATH"},
    CommandDefinition{.name = "download",
                      .kind = CommandKind::Download,
                      .min_args = 1,
                      .max_args = kAnyArgumentCount,
                      .synopsis = "[-r] [--scp] REMOTE... [LOCAL]",
                      .takes_scp = true,
                      .takes_recursive = true},
    CommandDefinition{.name = "upload",
                      .kind = CommandKind::Upload,
                      .min_args = 1,
                      .max_args = kAnyArgumentCount,
                      .synopsis = "[-r] [--scp [--mode MODE]] LOCAL... [REMOTE]",
                      .takes_scp = true,
                      .takes_mode = true,
                      .takes_recursive = true},
    CommandDefinition{.name = "lls",
                      .kind = CommandKind::LocalList,
                      .max_args = 1,
                      .synopsis = "[DIR]",
                      .needs_session = false,
                      .takes_json = true},
    CommandDefinition{
        .name = "log", .kind = CommandKind::Log, .needs_session = false, .takes_json = true},
};

}  // namespace

// The match is exact and case-sensitive. The returned pointer goes into static storage, so a
// parsed Command can keep it for the whole run. Before the first command, the parser also uses a
// null result to tell a server address from a command, so a host called "list" is read as the
// command.
const CommandDefinition* find_command(std::string_view name) {
  for (const CommandDefinition& definition : kCommands)
    if (definition.name == name) return &definition;
  return nullptr;
}

// The parser fills in a missing destination only for these kinds: "download /srv/a.txt" gets "."
// as its second argument.
bool is_transfer(CommandKind kind) {
  return kind == CommandKind::Download || kind == CommandKind::Upload;
}

}  // namespace cli
