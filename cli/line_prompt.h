// Asks a question on the terminal and reads the answer with echo.
#pragma once

#include <optional>
#include <string>

namespace cli {

// Shows prompt on stderr and reads one line from stdin (without its newline). nullopt when stdin
// is not a terminal, at end of input, or when Ctrl-C interrupts the read.
std::optional<std::string> prompt_line(const std::string& prompt);

}  // namespace cli
