/*
 * Starts the command-line program on a new pseudo-terminal and collects all it prints. The
 * constructor forks the program, then starts a thread that moves the terminal's output into
 * screen_ under mutex_. Tests type into the master side and watch screen_ for the answer. At the
 * end the child is reaped first, then finished_ is set, then the reader is joined, and the master
 * side is closed last.
 */
#include "cli_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "cli_process.h"

namespace cli_test {

namespace {

constexpr char kInterruptCharacter = '\x03';  // the terminal's default VINTR
// Also the longest a reader on a quiet terminal takes to notice finished_.
constexpr int kReadPollMs = 100;

}  // namespace

CliTerminal::CliTerminal(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{TARNWICK_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // Built before the fork: the child of a threaded process may only exec.
  std::vector<std::string> environment = child_environment(env, home_.path());
  std::vector<char*> argv_pointers = pointers(argv);
  std::vector<char*> env_pointers = pointers(environment);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  // Returns in both processes: the child gets 0 and has the new terminal as its controlling
  // terminal and standard streams, the parent gets the child's pid and the master side in master_.
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // The test runner's signal state must not leak into the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    ::_exit(127);
  }
  reader_ = std::thread([this] { drain(); });
}

CliTerminal::~CliTerminal() {
  // wait() sets pid_ to -1 once the child is reaped, so a pid that may since belong to another
  // process is not signalled.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  finished_ = true;
  // The reader must be gone before the close, or it could poll a closed or reused descriptor.
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) ::close(master_);
}

// Reads the terminal's output until the program has gone, so a progress bar never blocks it.
void CliTerminal::drain() {
  char buffer[4096];
  for (;;) {
    pollfd fd{master_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, kReadPollMs);
    if (ready < 0) return;
    // finished_ is looked at only when nothing is waiting, so output still in the terminal is read
    // before the thread ends.
    if (ready == 0) {
      if (finished_) return;
      continue;
    }
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // EIO once the last process on the terminal has closed it
    std::lock_guard<std::mutex> guard(mutex_);
    screen_.append(buffer, static_cast<std::size_t>(n));
  }
}

void CliTerminal::type_interrupt() const {
  [[maybe_unused]] const ssize_t written = ::write(master_, &kInterruptCharacter, 1);
}

void CliTerminal::type(const std::string& text) const {
  [[maybe_unused]] const ssize_t written = ::write(master_, text.data(), text.size());
}

// The screen is checked before the clock, so a timeout of 0 still gives one look. Matches count
// from the start of the run, since screen_ is never cleared.
bool CliTerminal::wait_for_screen(const std::string& text, int count,
                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string shown = screen();
    int found = 0;
    for (auto at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
      ++found;
    if (found >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string CliTerminal::screen() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return screen_;
}

int CliTerminal::wait(std::chrono::milliseconds timeout) {
  // Once this function has joined the reader, screen() no longer changes.
  const int exit_code = reap_within(pid_, timeout);
  pid_ = -1;
  finished_ = true;
  if (reader_.joinable()) reader_.join();
  return exit_code;
}

}  // namespace cli_test
