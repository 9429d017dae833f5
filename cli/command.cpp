#include "command.h"

#include <array>

namespace cli {

namespace {

constexpr std::array kCommands = {
    CommandSpec{"list", CommandKind::List, 0, 1, "[DIR]", true, true, false, false},
    CommandSpec{"stat", CommandKind::Stat, 1, 1, "PATH", true, true, false, false},
    CommandSpec{"realpath", CommandKind::Realpath, 0, 1, "[PATH]", true, false, false, false},
    CommandSpec{"info", CommandKind::Info, 0, 0, "", true, true, false, false},
    CommandSpec{"mkdir", CommandKind::Mkdir, 1, 1, "DIR", true, false, false, false},
    CommandSpec{"rmdir", CommandKind::Rmdir, 1, 1, "DIR", true, false, false, false},
    CommandSpec{"delete", CommandKind::Delete, 1, 1, "FILE", true, false, false, false},
    CommandSpec{"rename", CommandKind::Rename, 2, 2, "FROM TO", true, false, false, false},
    CommandSpec{"chmod", CommandKind::Chmod, 2, 2, "MODE PATH", true, false, false, false},
    CommandSpec{"download", CommandKind::Download, 1, 2, "[--scp] REMOTE [LOCAL]", true, false,
                true, false},
    CommandSpec{"upload", CommandKind::Upload, 1, 2, "[--scp [--mode MODE]] LOCAL [REMOTE]", true,
                false, true, true},
    CommandSpec{"lls", CommandKind::LocalList, 0, 1, "[DIR]", false, true, false, false},
    CommandSpec{"log", CommandKind::Log, 0, 0, "", false, true, false, false},
};

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& definition : kCommands)
    if (definition.name == name) return &definition;
  return nullptr;
}

}  // namespace cli
