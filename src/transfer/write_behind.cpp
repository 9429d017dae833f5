/*
 * Lets a network loop go on receiving while a second thread writes to the local file, with a ring
 * buffer between them. The loop asks room for space, fills it and commits the count; the writer
 * takes committed bytes a block at a time. committed_ and written_ are running totals: their
 * difference is what the ring holds, and each modulo the capacity is a position in it. Without a
 * thread, commit does the writing itself.
 */
#include "transfer/write_behind.h"

#include <algorithm>

#include "core/capacities.h"
#include "core/locks.h"
#include "transfer/progress.h"

namespace tarnwick {

namespace {

OrderedMutex g_write_behind_lock = {PTHREAD_MUTEX_INITIALIZER, LockLevel::Leaf};
OrderedCondition g_bytes_committed = {PTHREAD_COND_INITIALIZER};  // the writer waits for it
OrderedCondition g_room_freed = {PTHREAD_COND_INITIALIZER};       // the network loop waits for it

}  // namespace

WriteBehind::WriteBehind(TransferEnds& ends, char* ring, std::size_t capacity) noexcept
    : ends_(ends), ring_(ring), capacity_(capacity) {
  threaded_ = thread_.start(&WriteBehind::run, this);
}

WriteBehind::~WriteBehind() {
  if (threaded_) stop(Feed::Drop);
}

void WriteBehind::run(void* self) noexcept {
  static_cast<WriteBehind*>(self)->write_until_stopped();
}

WriteBehind::Room WriteBehind::room(std::size_t most) noexcept {
  LockGuard guard(g_write_behind_lock);
  // Waits only while the ring is full; a null room means the writer has stopped and nothing more
  // will be taken.
  while (!stopped_ && committed_ - written_ == capacity_) {
    loop_waits_ = true;
    guard.wait(g_room_freed);
    loop_waits_ = false;
  }
  if (stopped_) return {nullptr, 0};
  const std::size_t at = static_cast<std::size_t>(committed_ % capacity_);
  const std::size_t free = capacity_ - static_cast<std::size_t>(committed_ - written_);
  // One contiguous piece: with capacity 8, 6 committed and 3 written, 5 are free but only 2 lie
  // before the ring's end.
  return {ring_ + at, std::min({most, free, capacity_ - at})};
}

void WriteBehind::commit(std::size_t count) noexcept {
  {
    LockGuard guard(g_write_behind_lock);
    committed_ += count;
    if (writer_waits_) g_bytes_committed.signal();
  }
  if (!threaded_) write_inline();
}

Outcome WriteBehind::finish(Outcome network) noexcept {
  if (threaded_) {
    stop(network == Outcome::Cancelled ? Feed::Drop : Feed::Drain);
    // Keeps the destructor from joining the thread a second time.
    threaded_ = false;
  }
  // The writer's own failure or cancel outranks the network's outcome, since those bytes never
  // reached the file.
  return ending_ != Outcome::Success ? ending_ : network;
}

void WriteBehind::stop(Feed feed) noexcept {
  {
    LockGuard guard(g_write_behind_lock);
    feed_ = feed;
    g_bytes_committed.signal();
  }
  thread_.join();
}

void WriteBehind::write_until_stopped() noexcept {
  std::size_t just_written = 0;
  for (;;) {
    std::size_t at = 0;
    std::size_t size = 0;
    {
      LockGuard guard(g_write_behind_lock);
      // Counted only after the write, so room cannot hand out bytes the disk is still reading.
      written_ += just_written;
      if (just_written > 0 && loop_waits_) g_room_freed.signal();
      while (committed_ == written_ && feed_ == Feed::Open) {
        writer_waits_ = true;
        guard.wait(g_bytes_committed);
        writer_waits_ = false;
      }
      // Drop abandons what is still committed; Drain gets here only once the ring is empty.
      if (feed_ == Feed::Drop || committed_ == written_) {
        stopped_ = true;
        return;
      }
      at = static_cast<std::size_t>(written_ % capacity_);
      size = next_block(at);
    }
    // Unlocked while the disk works, and while the block is counted: that takes the progress
    // lock, and two leaves are never held together.
    if (!write_block(at, size)) {
      LockGuard guard(g_write_behind_lock);
      stopped_ = true;
      // Wakes a loop waiting on a full ring, which would otherwise never get room.
      if (loop_waits_) g_room_freed.signal();
      return;
    }
    just_written = size;
  }
}

void WriteBehind::write_inline() noexcept {
  while (!stopped_ && written_ < committed_) {
    const std::size_t at = static_cast<std::size_t>(written_ % capacity_);
    const std::size_t size = next_block(at);
    if (!write_block(at, size)) {
      stopped_ = true;
      return;
    }
    written_ += size;
  }
}

std::size_t WriteBehind::next_block(std::size_t at) const noexcept {
  const auto committed_unwritten = static_cast<std::size_t>(committed_ - written_);
  return std::min({kTransferBlock, committed_unwritten, capacity_ - at});
}

bool WriteBehind::write_block(std::size_t at, std::size_t size) noexcept {
  // The block in hand is dropped, so the count holds only bytes that reached the disk.
  if (cancel_requested()) {
    ending_ = Outcome::Cancelled;
    return false;
  }
  if (!ends_.local_.write(ring_ + at, size)) {
    ending_ = Outcome::LocalWriteFailed;
    return false;
  }
  ends_.advance(static_cast<int64_t>(size));
  return true;
}

}  // namespace tarnwick
