// The shape every transfer shares, written once, inside the frame of every remote call
// (session/session_lock.h): the path check, making the ends under the lock and opening them, the
// begin phase and start line, the copy, and the common ending (close both ends, remove a cancelled
// download, finish the record, give up g_lock, then the message and the end line).
// Each protocol and direction supplies only its ends (TransferEnds) and its texts (TransferKind).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/capacities.h"
#include "core/messages.h"
#include "core/failure_reasons.h"
#include "platform/local_file.h"
#include "session/session_lock.h"
#include "transfer/outcome.h"
#include "transfer/progress.h"
#include "transfer/resume.h"
#include "transfer/rate_pacer.h"

namespace tarnwick {

// What the "preserve" key keeps of a file's mode: the nine permission bits. Set-user-ID,
// set-group-ID and sticky bits are never taken over from the other side.
inline constexpr uint32_t kPreservedPermissions = 0777;

struct TransferKind {
  NeededHandle handle;  // the handle the connection check needs
  bool upload;          // the source is the local file
  AnyMessage<> paths_required;
  const char* start_line;                  // source, destination, total
  const char* ok_line;                     // last component of the source
  const char* cancelled_line;              // whole source
  AnyMessage<const char*> remote_failure;  // naming the remote path, for ReadFailed or WriteFailed
};

// The copy buffer of an SCP transfer, on the caller's stack: every SCP channel and stdio call
// moves at most one block. SFTP transfers use the window of sftp_window.h instead.
struct CopyBuffer {
  char bytes[kTransferBlock];
};

// Why opening failed, before anything was recorded: a message naming one path.
struct OpenFailure {
  AnyMessage<const char*> message;
  const char* path;
  FailureReason because{};  // what the server or the system said, read where it failed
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

  // With the "preserve" key, after a successful copy and before the ends close: gives the
  // destination the source's times and permission bits. False when the destination refused them.
  virtual bool keep_attributes(SessionLock&) noexcept { return true; }
  // The session's rate_limit for the copy that follows; its clock starts here.
  void limit_rate(int32_t bytes_per_second) noexcept { pacer_ = RatePacer(bytes_per_second); }

  int64_t total() const noexcept { return total_; }
  int64_t moved() const noexcept { return moved_; }
  // Why the copy or the close failed, when the server or the system said.
  FailureReason because() const noexcept { return because_; }
  // Where the copy starts (0 unless resumed) and why; the bytes before it are not moved again.
  const ResumePoint& resume_point() const noexcept { return resume_; }
  int64_t start_at() const noexcept { return resume_.offset; }
  // Bytes of the announced size still to come.
  int64_t left() const noexcept { return total_ - resume_.offset - moved_; }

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

  // Counts bytes that reached the destination, in the call's own tally and in the record, and
  // keeps the copy to the rate limit.
  void advance(int64_t bytes) noexcept {
    moved_ += bytes;
    progress_add(bytes);
    pacer_.add(bytes);
  }

  platform::LocalFile local_;
  int64_t total_ = 0;
  FailureReason because_;
  ResumePoint resume_;
  RatePacer pacer_;

 private:
  int64_t moved_ = 0;
};

// What a transfer that failed returns; the reason is in g_error.
inline constexpr int32_t kTransferFailed = -1;

struct TransferPaths {
  const char* source;
  const char* destination;
  const char* remote;
  const char* local;
};

// What a transfer came to, kept for the message and end line once g_lock is given up.
struct TransferEnding {
  bool opened = false;
  OpenFailure why{};  // when not opened
  Outcome outcome = Outcome::Success;
  FailureReason because;  // of a failed outcome
  int64_t moved = 0;
  int64_t total = 0;
};

TransferPaths transfer_paths(const TransferKind& kind, const char* source,
                             const char* destination) noexcept;
// The argument check, under the lock before the ends are made: the message when a path is missing,
// else null. A cancel asked for before the transfer is forgotten either way.
AnyMessage<> transfer_arguments(const TransferKind& kind, const TransferPaths& paths) noexcept;
// Opens, copies and closes the ends and finishes the record, all under the lock.
TransferEnding move_file(const TransferKind& kind, const TransferPaths& paths, SessionLock& session,
                         TransferEnds& ends) noexcept;
// The message and end line, once the lock is given up; 0 on success, else -1.
int32_t report_transfer(const TransferKind& kind, const TransferPaths& paths,
                        const TransferEnding& ending) noexcept;

// Runs one transfer from source to destination; 0 on success, -1 with the reason in g_error.
// make_ends() returns the ends; it is called once g_lock is held, and the ends it makes are
// destroyed before the lock is given up, so every handle they hold lives under the lock.
template <typename MakeEnds>
int32_t run_transfer(const TransferKind& kind, const char* source, const char* destination,
                     MakeEnds make_ends) noexcept {
  const TransferPaths paths = transfer_paths(kind, source, destination);
  return remote_call(
      kind.handle, [] { return kTransferFailed; }, [&] { return transfer_arguments(kind, paths); },
      [&](SessionLock& session) {
        auto ends = make_ends();
        return move_file(kind, paths, session, ends);
      },
      [&](const TransferEnding& ending) { return report_transfer(kind, paths, ending); });
}

}  // namespace tarnwick
