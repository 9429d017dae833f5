// Ctrl-C (SIGINT) and SIGTERM only raise a flag; the main thread looks at it and winds down.
#pragma once

namespace cli {

// Installs the handler without SA_RESTART (a prompt's read ends at once) and with SA_RESETHAND,
// so a second Ctrl-C ends the program the default way. Also ignores SIGPIPE, so a closed output
// pipe is a write error rather than a silent death in the middle of a transfer.
void install_interrupt_handler();

bool interrupted();

}  // namespace cli
