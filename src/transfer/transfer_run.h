// The shape every transfer shares, written once: the session frame and path check, opening both
// ends, the begin phase and start line, the copy, and the common ending (close both ends, remove a
// cancelled download, finish the record, give up g_lock, then the message and the end line).
// Each protocol and direction supplies only its ends (TransferEnds) and its texts (TransferKind).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/capacities.h"
#include "platform/local_file.h"
#include "session/session_lock.h"
#include "transfer/outcome.h"
#include "transfer/progress.h"

namespace tarnwick {

struct TransferKind {
  NeededHandle handle;  // the handle the connection check needs
  bool upload;          // the source is the local file
  const char* paths_required;
  const char* start_line;      // source, destination, total
  const char* ok_line;         // last component of the source
  const char* cancelled_line;  // whole source
  const char* remote_failure;  // message naming the remote path, for ReadFailed or WriteFailed
};

// The copy buffer of an SCP transfer, on the caller's stack: every SCP channel and stdio call
// moves at most one block. SFTP transfers use the window of sftp_window.h instead.
struct CopyBuffer {
  char bytes[kTransferBlock];
};

// Why opening failed, before anything was recorded: a message format naming one path.
struct OpenFailure {
  const char* format;
  const char* path;
};

class TransferEnds {
 public:
  // Opens both ends in the operation's order and sets the expected size. On failure whatever was
  // opened is closed again and why names the message.
  virtual bool open(SessionLock& session, const char* remote_path, const char* local_path,
                    OpenFailure& why) noexcept = 0;
  virtual Outcome copy(SessionLock& session) noexcept = 0;
  // Closes the local file, then the remote end as the outcome requires. False when the
  // destination did not close cleanly: its data may not have been stored.
  virtual bool close(Outcome outcome) noexcept = 0;

  int64_t total() const noexcept { return total_; }
  int64_t moved() const noexcept { return moved_; }

  // After a cancelled download: removes the local file this transfer created or truncated, and
  // nothing else that path may name.
  void discard_download(const char* local_path) const noexcept {
    local_.remove_if_still_ours(local_path);
  }

 protected:
  TransferEnds() noexcept = default;
  ~TransferEnds() = default;

  // How long opening the local end may wait for the other end of a FIFO: the session's time-out,
  // as for every other wait of the transfer.
  static int32_t local_open_wait_ms(const SessionLock& session) noexcept {
    return static_cast<int32_t>(libssh2_session_get_timeout(session.session()));
  }

  // Counts bytes that reached the destination, in the call's own tally and in the record.
  void advance(int64_t bytes) noexcept {
    moved_ += bytes;
    progress_add(bytes);
  }

  platform::LocalFile local_;
  int64_t total_ = 0;

 private:
  int64_t moved_ = 0;
};

// Runs one transfer from source to destination; 0 on success, -1 with the reason in g_error.
int32_t run_transfer(const TransferKind& kind, const char* source, const char* destination,
                     TransferEnds& ends) noexcept;

}  // namespace tarnwick
