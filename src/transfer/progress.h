// The one progress record of the process and the cancellation flag. A transfer writes the record
// in three phases (begin, one step per block, finish); any thread may read a copy of it or raise
// the flag while the transfer runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/capacities.h"

namespace tarnwick {

struct TransferProgress {
  int32_t active;     // 1 from the begin phase until the finish phase
  int32_t finished;   // 1 once a transfer has ended, whatever its outcome
  int32_t cancelled;  // g_cancel_req as the finish phase found it
  int32_t upload;     // 1 for an upload, 0 for a download
  char name[kProgressNameCapacity];
  int64_t transferred;
  int64_t total;  // expected size as determined at the begin phase; 0 when unknown
  int64_t start_ms;
  int64_t elapsed_ms;
  char error[kProgressErrorCapacity];  // outcome text; empty while running and after success
  // Counted only when the session copies folders, and shown only then: files done and in all, and
  // the file most recently started (its path below the top of a tree).
  int32_t shows_files;
  int64_t files_done;
  int64_t files_total;
  int64_t files_skipped;
  char current[kProgressNameCapacity];
  // Where a resumed transfer began: bytes already at the destination, counted in transferred.
  int64_t resumed_at;
};

extern TransferProgress g_prog;  // every access under g_prog_lock
// Raised by any thread, cleared only when a transfer takes the session lock. Sequentially
// consistent, so a request is seen by the transfer's next check and orders what the requesting
// thread did before it.
extern std::atomic<int32_t> g_cancel_req;

// Called by a transfer as soon as it holds the session lock: a request made while no transfer
// ran is dropped, one made from here on (while the transfer still opens its ends) is honoured.
inline void discard_cancel_request() noexcept { g_cancel_req.store(0); }

// Resets the record for a new transfer of source_path. The cancel flag is left as it is.
void progress_begin(const char* source_path, int64_t total, bool upload) noexcept;
void progress_add(int64_t bytes) noexcept;
// Right after the begin phase of a resumed transfer: the offset counts as transferred already.
void progress_resumed_at(int64_t offset) noexcept;
// Ends the record with outcome ("" for success); cancelled is taken from the flag right now.
void progress_finish(const char* outcome) noexcept;

// With the session's "folders" key: the record also counts files (files_total of them).
void progress_count_files(int64_t files_total) noexcept;
void progress_file_started(const char* name) noexcept;
void progress_file_done() noexcept;
void progress_file_skipped() noexcept;

// A copy of the record; while a transfer runs its elapsed_ms is brought up to the present.
TransferProgress progress_snapshot() noexcept;

inline bool cancel_requested() noexcept { return g_cancel_req.load() != 0; }

}  // namespace tarnwick
