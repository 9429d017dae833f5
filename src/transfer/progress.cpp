#include "transfer/progress.h"

#include <cstring>

#include "core/formats.h"
#include "core/locks.h"
#include "core/log.h"
#include "platform/clock.h"
#include "transfer/path_name.h"
#include "transfer/transfer.h"

namespace tarnwick {

TransferProgress g_prog;
std::atomic<int32_t> g_cancel_req{0};

namespace {

// Bounded copy that always leaves a terminated text; src may be longer than the field.
template <std::size_t N>
void put_field(char (&field)[N], const char* src) noexcept {
  // Stops at N - 1 bytes to leave room for the terminator: an 8-byte field keeps 7 bytes of a
  // longer text.
  const std::size_t length = strnlen(src, N - 1);
  std::memcpy(field, src, length);
  field[length] = '\0';
}

}  // namespace

void progress_begin(const char* source_path, int64_t total, bool upload) noexcept {
  const char* name = last_path_component(source_path);
  {
    LockGuard guard(g_prog_lock);
    // Also clears the finished and cancelled marks, the byte count and the error text of the
    // previous transfer.
    std::memset(&g_prog, 0, sizeof g_prog);
    g_prog.total = total;
    g_prog.active = 1;
    g_prog.upload = upload ? 1 : 0;
    g_prog.start_ms = platform::now_ms();
    put_field(g_prog.name, name);
  }
}

void progress_add(int64_t bytes) noexcept {
  LockGuard guard(g_prog_lock);
  g_prog.transferred += bytes;
  g_prog.elapsed_ms = platform::now_ms() - g_prog.start_ms;
}

void progress_resumed_at(int64_t offset) noexcept {
  LockGuard guard(g_prog_lock);
  g_prog.resumed_at = offset;
  g_prog.transferred = offset;
}

void progress_finish(const char* outcome) noexcept {
  LockGuard guard(g_prog_lock);
  g_prog.active = 0;
  g_prog.finished = 1;
  // Independent of outcome: a request raised after the last block was copied gives cancelled 1
  // beside an empty error text.
  g_prog.cancelled = cancel_requested() ? 1 : 0;
  g_prog.elapsed_ms = platform::now_ms() - g_prog.start_ms;
  put_field(g_prog.error, outcome);
}

void progress_count_files(int64_t files_total) noexcept {
  LockGuard guard(g_prog_lock);
  g_prog.shows_files = 1;
  g_prog.files_total = files_total;
}

void progress_file_started(const char* name) noexcept {
  LockGuard guard(g_prog_lock);
  put_field(g_prog.current, name);
}

void progress_file_done() noexcept {
  LockGuard guard(g_prog_lock);
  ++g_prog.files_done;
}

void progress_file_skipped() noexcept {
  LockGuard guard(g_prog_lock);
  ++g_prog.files_skipped;
}

TransferProgress progress_snapshot() noexcept {
  LockGuard guard(g_prog_lock);
  TransferProgress copy = g_prog;
  // Only the copy is updated. Once active is 0, the time stored by the finish phase stands, so the
  // reported duration stops growing.
  if (copy.active != 0) copy.elapsed_ms = platform::now_ms() - copy.start_ms;
  return copy;
}

int32_t request_cancel() noexcept {
  g_cancel_req.store(1);
  log_add(formats::kLogCancelRequested);
  return 0;
}

}  // namespace tarnwick
