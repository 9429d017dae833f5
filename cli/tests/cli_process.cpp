/*
 * Starts the command-line program with posix_spawn and collects its exit code and output. The
 * constructor builds argv and the environment, sends both outputs to files in a private folder and
 * stores the pid; wait reaps that pid, sets it to -1 and then reads the files. A positive pid_
 * therefore means a child not yet reaped, which the destructor kills. Send signals before calling
 * wait, because kill takes -1 as every process it may signal.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "fixtures/process_util.h"

extern char** environ;

namespace cli_test {

namespace {

constexpr const char* kSecretVariables[] = {"TARNWICK_PASSWORD=", "TARNWICK_PASSPHRASE="};

}  // namespace

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra,
                                           const std::string& fresh_home) {
  constexpr const char* kHome = "HOME";
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool secret = false;
    for (const char* prefix : kSecretVariables) secret = secret || text.starts_with(prefix);
    // "LANG=C" gives the name LANG. Names that extra also sets are left out here, so the child
    // sees one value for each.
    const auto name = text.substr(0, text.find('='));
    if (!secret && name != kHome && extra.find(name) == extra.end()) env.push_back(text);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  if (extra.find(kHome) == extra.end()) env.push_back(std::string(kHome) + "=" + fresh_home);
  return env;
}

int reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  const int status = fixtures::detail::wait_exit(pid, timeout);
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // A program that handles SIGINT and exits with 130 gives 130; one that dies from SIGINT gives
  // -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CliProcess::CliProcess(const CliLaunch& launch) {
  std::vector<std::string> argv{TARNWICK_CLI_PATH};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env = child_environment(launch.env, home_.path());
  // The arrays point into argv and env, so both vectors must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> argv_ptrs = pointers(argv);
  std::vector<char*> env_ptrs = pointers(env);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // With files the child cannot block on a full pipe, and err_so_far can read stderr while it
  // still runs.
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output_.file("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, output_.file("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&files, launch.cwd.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise be inherited through exec, and a SIGINT sent by a
  // test might have no effect.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc =
      ::posix_spawn(&pid_, argv[0].c_str(), &files, &attr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so strerror gets rc and not errno.
  if (rc != 0) throw std::runtime_error(std::string("cannot start the CLI: ") + std::strerror(rc));
}

CliProcess::~CliProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void CliProcess::send_signal(int signal_number) const { ::kill(pid_, signal_number); }

std::string CliProcess::err_so_far() const { return fixtures::read_file(output_.file("err")); }

CliResult CliProcess::wait(std::chrono::milliseconds timeout) {
  CliResult result;
  result.exit_code = reap_within(pid_, timeout);
  pid_ = -1;
  result.out = fixtures::read_file(output_.file("out"));
  result.err = fixtures::read_file(output_.file("err"));
  return result;
}

CliResult run_cli(const CliLaunch& launch) { return CliProcess(launch).wait(); }

}  // namespace cli_test
