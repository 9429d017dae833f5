#include "secret_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "connection_settings.h"

namespace cli {

namespace {

// Switches echo off for its lifetime and restores the terminal's previous settings after.
class EchoOff {
 public:
  EchoOff() {
    ok_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!ok_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ok_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (ok_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool ok() const { return ok_; }

 private:
  termios saved_{};
  bool ok_ = false;
};

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> prompt_secret(const std::string& prompt) {
  if (!stdin_is_terminal()) return std::nullopt;
  // Echo goes off before the prompt shows: switching it flushes pending input, which must not
  // swallow what is typed once the prompt is there.
  EchoOff echo_off;
  if (!echo_off.ok()) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string secret;
  for (;;) {
    char c = 0;
    // The interrupt handler is installed without SA_RESTART, so Ctrl-C ends this read.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0) {
      wipe(secret);
      return std::nullopt;
    }
    if (c == '\n') return secret;
    secret += c;
  }
}

}  // namespace cli
