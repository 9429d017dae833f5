#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "exit_status.h"

namespace cli {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void (*g_epilogue)() = nullptr;

void on_interrupt(int) { g_interrupted.store(true); }

}  // namespace

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_interrupted.load(); }

void set_interrupt_epilogue(void (*epilogue)()) { g_epilogue = epilogue; }

void exit_interrupted() {
  std::fflush(stdout);
  // On a terminal the message would otherwise follow the echoed "^C" or a progress bar.
  if (::isatty(STDERR_FILENO) == 1) std::fputc('\n', stderr);
  std::fprintf(stderr, "%s: interrupted\n", kProgramName);
  if (g_epilogue != nullptr) g_epilogue();
  std::fflush(stderr);
  std::fflush(stdout);
  // The worker thread may still wait inside the library; _Exit ends the process without joining.
  std::_Exit(kExitInterrupted);
}

void exit_if_interrupted() {
  if (interrupted()) exit_interrupted();
}

}  // namespace cli
