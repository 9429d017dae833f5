// One large file over several SFTP channels at once. Each channel has its own window and its own
// server process, so a long link carries as many windows per round trip as there are channels.
// The file is cut into ranges, handed out in order to whichever channel is free, and read or
// written at their offsets.
//
// The count stays a prefix: `transferred` is the length of the file's start that has fully landed
// (every range before it complete, and the landed start of the first range that is not). Bytes a
// later range has landed are counted once every range before them has. When the copy ends short
// of the whole file, the destination is cut back to that prefix, so a partial file holds exactly
// the bytes counted and no gap; a resumed transfer may start right after them. Before any range
// moves, the destination is given the whole size: a copy that ends without its cut (a lost link
// for an upload, a process that dies) leaves a file no shorter than the source, which a resume
// copies afresh rather than continue past the gaps in it.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>

#include "platform/local_file.h"
#include "session/session_lock.h"
#include "transfer/outcome.h"
#include "transfer/round_trip.h"

namespace tarnwick {

// Below this many bytes left to move a file goes over one channel: ranges smaller than a few
// channel windows spend more on their ramps than the extra windows bring.
inline constexpr int64_t kStripeThresholdBytes = 16 * 1024 * 1024;

// The most one session moves, however many channels it opens: they all share its one connection,
// one cipher stream and, at the server, sshd's one network process. On loopback one channel moves
// 480-530 MB/s at 1 GiB with sshd's network process at 98 % of a core, and eight channels move no
// more at 256 MiB (bench/README.md). Where one channel's window per round trip already reaches
// this rate, more channels only add their opening.
inline constexpr int64_t kSessionCeilingBytesPerSecond = 512 * 1024 * 1024;

struct StripedFile {
  bool upload;
  LIBSSH2_SFTP_HANDLE* first;  // the file, opened (for an upload: created) on the main channel
  const char* remote_path;     // opened again on the other channels
  platform::LocalFile& local;  // opened as the single-file copy opens it
  int64_t from;                // the first byte to move: 0, or where a resumed transfer goes on
  int64_t total;               // the size the transfer found
};

// Told each growth of the counted prefix. A plain pointer pair: std::function would bring in the
// runtime's exception state (see src/no_exceptions.cpp).
struct LandedSink {
  void (*add)(void* owner, int64_t bytes);
  void* owner;
};

// Whether the transfer of the file's bytes [from, total) goes over several channels: the session
// allows more than one, enough is left to move, and the main channel's round trip shows a link
// that one window cannot fill. A link that looks long on one answer alone (an upload's open) is
// timed once more (a stat of the open file) before the copy pays for the other channels.
bool worth_striping(SessionLock& session, const StripedFile& file, RoundTrip& round_trip) noexcept;

// Copies [file.from, end of file) over the session's channels.
Outcome striped_copy(SessionLock& session, const StripedFile& file, LandedSink landed) noexcept;

}  // namespace tarnwick
