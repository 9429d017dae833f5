// Carries out one command through the library and prints its result.
#pragma once

#include <string>

#include "command.h"
#include "progress_view.h"

namespace cli {

// Empty on success, else the library's message for the failure.
std::string execute_command(const Command& command, ProgressView::Style progress_style);

}  // namespace cli
