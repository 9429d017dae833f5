// Opening a path that someone else named (the host, a configuration, a known_hosts setting). Such
// a path may name a FIFO, a device or a folder: its type is checked before anything can wait on it,
// a file to be read whole must be a regular file of bounded size, and a FIFO that a transfer may
// use is waited for no longer than the session's time-out. Every such open goes through here.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarnwick::platform {

enum class NamedUse {
  // Read whole: a regular file only, of at most max_bytes.
  WholeFile,
  // The source of a transfer that streams: a regular file, a device or a FIFO (whose writer is
  // awaited until the time-out).
  StreamedSource,
  // The source of a transfer that must know the size first: opened at once whatever the type, so
  // the caller refuses what it cannot measure without waiting for a FIFO's writer.
  MeasuredSource,
  // The destination of a transfer, created or truncated: a regular file, a device or a FIFO
  // (whose reader is awaited until the time-out).
  Destination,
  // A partial destination to continue: an existing regular file only, opened for reading and
  // writing without truncation. Its type is checked by name first, so a FIFO or a device is never
  // opened at all.
  Resumed,
};

struct NamedFileRule {
  NamedUse use;
  int64_t max_bytes;   // WholeFile only
  int32_t timeout_ms;  // how long a FIFO's other end is awaited
};

enum class NamedOpen { Opened, Missing, WrongType, TooLarge, TimedOut, Failed };

// Opens path (UTF-8) as a binary stream that no started program inherits; a folder is never
// opened. On Opened, *out is the stream (the caller closes it) and, when size is given, *size is
// the file's size at the open (0 for anything but a regular file).
NamedOpen open_named_file(const char* path, const NamedFileRule& rule, std::FILE** out,
                          int64_t* size = nullptr) noexcept;

}  // namespace tarnwick::platform
