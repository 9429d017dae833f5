#include "line_prompt.h"

#include <unistd.h>

#include <cstdio>

#include "secret_prompt.h"

namespace cli {

namespace {
// An answer is a word or a fingerprint; anything longer is not worth keeping.
constexpr std::size_t kMaxAnswer = 1024;
}  // namespace

std::optional<std::string> prompt_line(const std::string& prompt) {
  if (!stdin_is_terminal()) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string answer;
  for (;;) {
    char c = 0;
    // The interrupt handler is installed without SA_RESTART, so Ctrl-C ends this read.
    if (::read(STDIN_FILENO, &c, 1) <= 0) return std::nullopt;
    if (c == '\n') return answer;
    if (c != '\r' && answer.size() < kMaxAnswer) answer += c;
  }
}

}  // namespace cli
