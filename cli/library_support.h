// Which of the library's opt-in configuration keys the library this program is built with reads.
// The library ignores a key it does not know, so a key it lacks would be dropped without a word:
// a jump host would be bypassed and a rate limit not applied. The program therefore refuses a
// run that needs a key the library lacks, and leaves a mere preference (compression, detailed
// errors) unsent. Each switch turns on with the library release that reads its keys.
#pragma once

namespace cli {

inline constexpr bool kLibraryReadsJumpHost = false;     // jump_host, jump_port, jump_user, ...
inline constexpr bool kLibraryReadsCompression = false;  // compression
inline constexpr bool kLibraryReadsRateLimit = false;    // rate_limit
inline constexpr bool kLibraryReadsErrorDetail = false;  // error_detail

}  // namespace cli
