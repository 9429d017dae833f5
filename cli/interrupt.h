// Ctrl-C (SIGINT) and SIGTERM only raise a flag; the main thread looks at it and winds down.
#pragma once

namespace cli {

// Installs the handler without SA_RESTART (a prompt's read ends at once) and with SA_RESETHAND,
// so a second Ctrl-C ends the program the default way. Also ignores SIGPIPE, so a closed output
// pipe is a write error rather than a silent death in the middle of a transfer.
void install_interrupt_handler();

bool interrupted();

// Runs last when the program quits at once after Ctrl-C (e.g. to show the activity log).
void set_interrupt_epilogue(void (*epilogue)());

// Says "interrupted", runs the epilogue and ends the process with the interrupted status without
// waiting for a library call still running on a worker thread.
[[noreturn]] void exit_interrupted();

// A tick for run_off_main_thread(): quits at once once Ctrl-C was pressed.
void exit_if_interrupted();

}  // namespace cli
