// tarnwick-sftp: a command-line host of the tarnwick SFTP client library.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "arguments.h"
#include "exit_status.h"
#include "session_run.h"
#include "sftpclient.h"
#include "usage.h"

int main(int argc, char** argv) {
  using namespace cli;
  try {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const ParsedArguments parsed = parse_arguments(words);
    switch (parsed.request) {
      case Request::Help:
        std::fputs(usage_text().c_str(), stdout);
        return kExitSuccess;
      case Request::Version:
        std::printf("%s (library %s)\n", kProgramName, sftp_client_version());
        return kExitSuccess;
      case Request::Run:
        break;
    }
    if (!parsed.usage_error.empty()) {
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, parsed.usage_error.c_str(),
                   kProgramName);
      return kExitUsage;
    }
    const int status = run_invocation(parsed.invocation);
    // A closed or full output (a pipe into head, a full disk) must not pass for success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "%s: cannot write the output\n", kProgramName);
      return status == kExitSuccess ? kExitFailure : status;
    }
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, e.what());
    return kExitFailure;
  }
}
