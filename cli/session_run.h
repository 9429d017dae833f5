// One run of the program: connect when a command needs the server, run the commands in order,
// stop at the first failure, disconnect.
#pragma once

#include "invocation.h"

namespace cli {

// Returns the exit status; messages go to stderr.
int run_invocation(const Invocation& invocation);

}  // namespace cli
