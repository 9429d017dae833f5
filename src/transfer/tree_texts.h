// The messages and log lines of tree copies, kept together. A tree's start and end lines are the
// single-file lines (core/formats.h); a file that fails names itself with the single-file message
// where one names a path.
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

// Failures of the walk and of folders.
inline constexpr const char kTooDeep[] = "folder '%s' is nested deeper than %d levels";
inline constexpr const char kLoop[] = "folder '%s' is inside itself (a loop)";
inline constexpr const char kCannotListRemote[] = "cannot open remote directory '%s'";
inline constexpr const char kCannotListLocal[] = "cannot list local folder '%s'";
inline constexpr const char kCannotMakeRemoteFolder[] = "cannot create directory '%s'";
inline constexpr const char kCannotMakeLocalFolder[] = "cannot create local folder '%s'";

// Failures of one file, each naming it.
inline constexpr const char kCannotOpenRemote[] = "cannot open remote file '%s'";
inline constexpr const char kCannotWriteLocal[] = "cannot write local file '%s'";
inline constexpr const char kRemoteReadFailed[] = "remote read failed for '%s'";
inline constexpr const char kLocalWriteFailed[] = "local write failed for '%s' (disk full?)";
inline constexpr const char kCannotReadLocal[] = "cannot read local file '%s'";
inline constexpr const char kCannotCreateRemote[] =
    "cannot create remote file '%s' (permission denied?)";
inline constexpr const char kRemoteWriteFailed[] = "remote write failed for '%s'";
inline constexpr const char kLocalReadFailed[] = "local read failed for '%s'";

}  // namespace tarnwick::tree_texts
