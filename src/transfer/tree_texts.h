// The log lines of tree copies, kept together. A tree's start and end lines are the single-file
// lines (core/formats.h); its messages are catalogue entries (core/messages.def), a file that fails
// naming itself with the single-file message where one names a path.
#pragma once

namespace tarnwick::tree_texts {

// Per-entry log lines: only for what was skipped or went wrong.
inline constexpr const char kLogSkipped[] = "SKIPPED %s (%s)";
inline constexpr const char kLogFailed[] = "FAILED %s";

// Why an entry was skipped (the second argument of kLogSkipped).
inline constexpr const char kSkipLink[] = "symbolic link";
inline constexpr const char kSkipSpecial[] = "not a file or folder";
inline constexpr const char kSkipUnsafeName[] = "unsafe name";
inline constexpr const char kSkipLinkInDestination[] = "link in the destination";

}  // namespace tarnwick::tree_texts
