// Asks for a secret on the terminal with echo switched off.
#pragma once

#include <optional>
#include <string>

namespace cli {

bool stdin_is_terminal();

// Shows prompt on stderr and reads one line from stdin without echo. nullopt when stdin is not a
// terminal, at end of input, or when Ctrl-C interrupts the read.
std::optional<std::string> prompt_secret(const std::string& prompt);

}  // namespace cli
