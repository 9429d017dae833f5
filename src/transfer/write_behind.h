// A download's disk writes, run on a thread of their own beside the network loop. On a fast link
// the caller's thread is busy decrypting; writing the file between its reads left the network
// idle for about half of each download.
//
// The network loop (the thread holding the session lock) asks for room in the ring, receives into
// it and commits what arrived; the writer takes the committed bytes a block at a time, in order,
// and counts each block into the transfer once it is on the disk. So progress still moves by
// blocks that reached the file, a cancel is still seen before each block is written, and the file
// holds exactly the bytes received in order whatever ends the download. When no thread can be
// started, commit() writes the bytes itself, as a download did before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/worker_thread.h"
#include "transfer/outcome.h"
#include "transfer/transfer_run.h"

namespace tarnwick {

class WriteBehind {
 public:
  struct Room {
    char* at;
    std::size_t size;  // 0 once the writer has stopped: the download ends, finish() says why
  };

  // Writes into ends' local file and counts into ends. The ring (capacity bytes) belongs to this
  // object until finish() returns.
  WriteBehind(TransferEnds& ends, char* ring, std::size_t capacity) noexcept;
  // Stops the writer without waiting for what is left, if finish() did not run.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Contiguous room for at most most bytes; waits while the ring is full.
  Room room(std::size_t most) noexcept;
  // The first count bytes of the last room now hold data.
  void commit(std::size_t count) noexcept;
  // Ends the download with the network side's outcome. Unless that is a cancel, every committed
  // byte is written first. The writer's own ending (a local write failure, a cancel seen before a
  // block) came from earlier bytes, so it takes precedence.
  Outcome finish(Outcome network) noexcept;

 private:
  enum class Feed { Open, Drain, Drop };

  static void run(void* self) noexcept;
  void write_until_stopped() noexcept;
  // Writes what is committed on the caller's thread, when there is no writer thread.
  void write_inline() noexcept;
  // The size of the next block to write, which starts at ring offset at.
  std::size_t next_block(std::size_t at) const noexcept;
  // Writes one block of committed bytes; false once the writer must stop.
  bool write_block(std::size_t at, std::size_t size) noexcept;
  void stop(Feed feed) noexcept;

  TransferEnds& ends_;
  char* const ring_;
  const std::size_t capacity_;
  platform::WorkerThread thread_;
  bool threaded_ = false;

  // Guarded by the write-behind lock.
  uint64_t committed_ = 0;
  uint64_t written_ = 0;
  Feed feed_ = Feed::Open;
  bool stopped_ = false;           // the writer writes no more
  Outcome ending_ = Outcome::Success;  // why it stopped early; Success when it did not
  bool writer_waits_ = false;
  bool loop_waits_ = false;
};

}  // namespace tarnwick
