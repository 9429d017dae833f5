// Turns the command line into an invocation: connection options, output options and the commands,
// which are separated by "--".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "invocation.h"

namespace cli {

ParsedArguments parse_arguments(const std::vector<std::string>& words);

// Octal permission text such as "644" or "0755" (at most 07777); nullopt otherwise.
std::optional<int> parse_octal_mode(const std::string& text);

}  // namespace cli
