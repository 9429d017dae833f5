// The options that come before the commands, as one table: each row names the long and short
// spelling, the value it takes and what it sets. --help lists the rows in this order.
#pragma once

#include <string>
#include <string_view>

#include "invocation.h"

namespace cli {

struct GlobalOption {
  std::string_view long_name;   // "--port"; empty when there is only the short form
  char short_name;              // 'P'; 0 when there is only the long form
  std::string_view value_name;  // "N"; empty for a flag
  std::string_view help;        // one line; continuation lines start with '\n'
  // Stores the option in the parse; returns an error text, empty on success. A flag gets "".
  std::string (*apply)(ParsedArguments& parsed, const std::string& value);
};

// Null when no row has the name.
const GlobalOption* find_long_option(std::string_view name);
const GlobalOption* find_short_option(char name);

// The option rows as --help shows them.
std::string global_options_help();

}  // namespace cli
