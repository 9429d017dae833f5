// The hand-over between a download's network loop and its disk writer: the file holds exactly
// the bytes received, in order, however the ring wraps; a failing disk or a cancel stops the
// network loop instead of leaving it waiting for room; a failed receive still leaves everything
// that arrived before it on the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fixtures/servers.h"
#include "transfer/progress.h"
#include "transfer/write_behind.h"

namespace {

using tarnwick::Outcome;
using tarnwick::WriteBehind;

// Bounds every loop below: a writer that never frees room would otherwise hang the test.
constexpr int kMaxRooms = 100000;

// The local end of a download and nothing else.
class LocalEnds final : public tarnwick::TransferEnds {
 public:
  explicit LocalEnds(const std::string& path) { opened_ = local_.open_for_writing(path.c_str()); }
  bool opened() const { return opened_; }
  bool open(tarnwick::SessionLock&, const char*, const char*,
            tarnwick::OpenFailure&) noexcept override {
    return false;
  }
  Outcome copy(tarnwick::SessionLock&) noexcept override { return Outcome::Success; }
  bool close(Outcome) noexcept override { return local_.close(); }

 private:
  bool opened_ = false;
};

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hands data to the writer in pieces of varying size, as receives return them; returns how many
// bytes were committed before the writer stopped taking them.
std::size_t feed(WriteBehind& disk, const std::string& data, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::size_t> piece(1, 70000);
  std::size_t done = 0;
  for (int i = 0; i < kMaxRooms && done < data.size(); ++i) {
    const WriteBehind::Room room = disk.room(std::min(piece(generator), data.size() - done));
    if (room.size == 0) break;
    std::memcpy(room.at, data.data() + done, room.size);
    disk.commit(room.size);
    done += room.size;
  }
  return done;
}

class WriteBehindTest : public testing::Test {
 protected:
  void SetUp() override {
    tarnwick::discard_cancel_request();
    tarnwick::progress_begin("source", 0, false);
  }
  void TearDown() override { tarnwick::discard_cancel_request(); }

  fixtures::TempDir dir_;
  // Not a multiple of the block, so blocks and receives both straddle the wrap.
  char ring_[3 * 32768 + 1000];
};

TEST_F(WriteBehindTest, FileHoldsEveryByteInOrderHoweverTheDownloadEnds) {
  // Whatever the network side's ending, unless it is a cancel, what arrived reaches the disk.
  const Outcome endings[] = {Outcome::Success, Outcome::ReadFailed, Outcome::ShortRead};
  unsigned seed = 1;
  for (const Outcome ending : endings) {
    const std::string path = dir_.file("out" + std::to_string(seed));
    const std::string data = random_bytes(1024 * 1024 + 17, seed);
    LocalEnds ends(path);
    ASSERT_TRUE(ends.opened());
    tarnwick::progress_begin("source", 0, false);
    {
      WriteBehind disk(ends, ring_, sizeof ring_);
      EXPECT_EQ(feed(disk, data, seed), data.size());
      EXPECT_EQ(disk.finish(ending), ending);
    }
    EXPECT_TRUE(ends.close(ending));
    EXPECT_EQ(ends.moved(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(tarnwick::progress_snapshot().transferred, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(file_text(path) == data) << "ending " << static_cast<int>(ending);
    ++seed;
  }
}

TEST_F(WriteBehindTest, AFullDiskStopsTheNetworkLoop) {
  LocalEnds ends("/dev/full");
  if (!ends.opened()) GTEST_SKIP() << "no /dev/full here";
  const std::string data = random_bytes(1024 * 1024, 7);
  WriteBehind disk(ends, ring_, sizeof ring_);
  // More than the ring holds: the loop must be let go once the writer has failed.
  EXPECT_LT(feed(disk, data, 7), data.size());
  // The writer failed on bytes that arrived before whatever ended the network side.
  EXPECT_EQ(disk.finish(Outcome::ReadFailed), Outcome::LocalWriteFailed);
  EXPECT_EQ(ends.moved(), 0);
}

TEST_F(WriteBehindTest, ACancelStopsTheWriterBeforeItsNextBlock) {
  const std::string path = dir_.file("cancelled");
  const std::string data = random_bytes(1024 * 1024, 9);
  LocalEnds ends(path);
  ASSERT_TRUE(ends.opened());
  tarnwick::g_cancel_req.store(1);
  WriteBehind disk(ends, ring_, sizeof ring_);
  EXPECT_LT(feed(disk, data, 9), data.size());
  EXPECT_EQ(disk.finish(Outcome::Success), Outcome::Cancelled);
  EXPECT_EQ(ends.moved(), 0);
  EXPECT_EQ(file_text(path), "");
}

TEST_F(WriteBehindTest, ACancelSeenByTheNetworkLoopDropsWhatIsNotWritten) {
  const std::string path = dir_.file("dropped");
  const std::string data = random_bytes(sizeof ring_, 11);
  LocalEnds ends(path);
  ASSERT_TRUE(ends.opened());
  {
    WriteBehind disk(ends, ring_, sizeof ring_);
    EXPECT_EQ(feed(disk, data, 11), data.size());
    EXPECT_EQ(disk.finish(Outcome::Cancelled), Outcome::Cancelled);
  }
  // Some, all or none of it may have been written by then; what was is a prefix, counted.
  const std::string written = file_text(path);
  EXPECT_EQ(ends.moved(), static_cast<int64_t>(written.size()));
  EXPECT_TRUE(data.compare(0, written.size(), written) == 0);
}

}  // namespace
