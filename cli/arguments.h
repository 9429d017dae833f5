// Turns the command line into an invocation: connection options, output options and the commands,
// which are separated by "--".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "connection_settings.h"

namespace cli {

struct Invocation {
  ConnectionSettings options;  // from --host, --port, ... (never holds a secret)
  std::optional<std::string> config_file;
  bool quiet = false;
  std::vector<Command> commands;
};

enum class Request { Run, Help, Version };

struct ParsedArguments {
  Request request = Request::Run;
  Invocation invocation;
  std::string usage_error;  // non-empty when the command line is wrong
};

ParsedArguments parse_arguments(const std::vector<std::string>& words);

// Octal permission text such as "644" or "0755" (at most 07777); nullopt otherwise.
std::optional<int> parse_octal_mode(const std::string& text);

}  // namespace cli
