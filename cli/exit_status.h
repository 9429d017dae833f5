// The exit statuses of the program, as its --help promises them.
#pragma once

namespace cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a command or the connection failed
inline constexpr int kExitUsage = 2;    // bad command line or settings; nothing was attempted
// Ended by Ctrl-C: 128 + SIGINT, what a shell reports for a program the signal killed.
inline constexpr int kExitInterrupted = 130;

inline constexpr const char* kProgramName = "tarnwick-sftp";

}  // namespace cli
