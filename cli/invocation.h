// What a command line asks for, once parsed: the types the option table fills in and the
// argument parser returns. Kept apart so that the table and the parser do not include each other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "connection_settings.h"

namespace cli {

struct Invocation {
  ConnectionSettings options;  // from the address and --host, -P, ... (never holds a secret)
  std::optional<std::string> config_file;      // --config: the library's JSON settings
  std::optional<std::string> ssh_config_file;  // -F: instead of ~/.ssh/config ("none": no file)
  std::optional<std::string> jump;             // -J [user@]host[:port], before ProxyJump
  std::vector<std::string> ssh_options;        // -o "Key=Value", before ~/.ssh/config
  bool quiet = false;
  bool insecure_accept_any_host_key = false;
  bool verbose = false;       // -v: the activity log on stderr after the run
  bool print_config = false;  // -G: the resolved settings instead of a run
  // Given before the first command, these apply to every command that takes them.
  bool json = false;
  bool recursive = false;
  std::vector<Command> commands;
};

enum class Request { Run, Help, Version };

struct ParsedArguments {
  Request request = Request::Run;
  Invocation invocation;
  std::string usage_error;  // non-empty when the command line is wrong
};

}  // namespace cli
