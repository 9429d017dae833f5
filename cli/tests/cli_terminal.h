// Runs the built tarnwick-sftp binary on a pseudo-terminal, as a user at a terminal runs it:
// stdin, stdout and stderr are the terminal, and a typed Ctrl-C reaches the program the way the
// terminal driver sends it (SIGINT to the foreground process group).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/servers.h"

namespace cli_test {

class CliTerminal {
 public:
  // env as CliLaunch::env: without HOME there, HOME is a fresh empty folder.
  explicit CliTerminal(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {});
  ~CliTerminal();  // kills a child still running
  CliTerminal(const CliTerminal&) = delete;
  CliTerminal& operator=(const CliTerminal&) = delete;

  // Types the terminal's interrupt character (^C).
  void type_interrupt() const;
  // Types text, as a user at the keyboard ("\n" for Enter).
  void type(const std::string& text) const;
  // Waits until the screen shows text at least count times; false after the timeout.
  bool wait_for_screen(const std::string& text, int count, std::chrono::milliseconds timeout) const;
  // Everything the program wrote to the terminal so far.
  std::string screen() const;
  // The exit status; -1 when killed by a signal or still running after the timeout (then killed).
  int wait(std::chrono::milliseconds timeout);

 private:
  void drain();

  fixtures::TempDir home_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::atomic<bool> finished_{false};  // tells the reader to stop
  mutable std::mutex mutex_;
  std::string screen_;
  std::thread reader_;
};

}  // namespace cli_test
