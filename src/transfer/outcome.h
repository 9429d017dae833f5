// How a transfer that got past its begin phase ended, and the short text the progress record keeps
// for it. The detailed message with paths goes to g_error.
#pragma once

namespace tarnwick {

enum class Outcome {
  Success,
  Cancelled,
  LocalWriteFailed,  // downloads: the local file took fewer bytes than it was given
  ReadFailed,        // downloads: the remote side failed
  WriteFailed,       // uploads: the remote side failed
  ShortRead,         // SCP download: the stream ended before the announced size
  LocalReadFailed,   // uploads: reading the local file failed (not its end)
  LocalEndedEarly,   // SCP upload: the local file ended before the size announced to the server
};

inline const char* outcome_text(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Success:
      return "";
    case Outcome::Cancelled:
      return "cancelled";
    case Outcome::LocalWriteFailed:
      return "local write failed";
    case Outcome::ReadFailed:
      return "read failed";
    case Outcome::WriteFailed:
      return "write failed";
    case Outcome::ShortRead:
      return "short read";
    case Outcome::LocalReadFailed:
      return "local read failed";
    case Outcome::LocalEndedEarly:
      return "local file ended early";
  }
  return "";
}

}  // namespace tarnwick
