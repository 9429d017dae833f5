// Runs the built tarnwick-sftp binary as a child process, with its own environment and folder,
// stdout and stderr kept apart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fixtures/servers.h"

namespace cli_test {

struct CliResult {
  int exit_code = -1;  // -1 when the child was killed by a signal or timed out
  std::string out;
  std::string err;
};

struct CliLaunch {
  std::vector<std::string> args;           // without the program
  std::map<std::string, std::string> env;  // added to the test's environment, which never
                                           // passes TARNWICK_PASSWORD/PASSPHRASE on; without
                                           // HOME here, HOME is a fresh empty folder
  std::string cwd;                         // empty: the test's own
};

// The child's environment: the test's own without the secret variables, then extra, and HOME
// set to fresh_home unless extra names one. The program reads ~/.ssh (config, known_hosts) and
// may write known_hosts there, so no run may reach the real user's files.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra,
                                           const std::string& fresh_home);
// The texts as a null-terminated array for exec (pointing into texts).
std::vector<char*> pointers(std::vector<std::string>& texts);
// Reaps the child once it has exited, or kills it when the time-out has passed first. Its exit
// code, or -1 when it was killed or ended by a signal.
int reap_within(pid_t pid, std::chrono::milliseconds timeout);

class CliProcess {
 public:
  explicit CliProcess(const CliLaunch& launch);
  ~CliProcess();  // kills a child still running
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  void send_signal(int signal_number) const;
  std::string err_so_far() const;
  // Waits for the exit (SIGKILL after the timeout) and collects both outputs.
  CliResult wait(std::chrono::milliseconds timeout = std::chrono::minutes(2));

 private:
  fixtures::TempDir output_;
  fixtures::TempDir home_;
  pid_t pid_ = -1;
};

CliResult run_cli(const CliLaunch& launch);

}  // namespace cli_test
