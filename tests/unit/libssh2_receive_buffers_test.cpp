// How often libssh2, as this library builds it, allocates a buffer for received bulk data. A
// fresh block per 32 KiB packet costs the heap's work, fresh pages and (with this library's
// allocator) a clearing pass over every byte; drained packets' buffers are reused instead.
#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "libssh2_session.h"

namespace {

// Some 128 full data packets.
constexpr std::size_t kFileBytes = 4 * 1024 * 1024;
// The sizes of a received packet's buffer: from the smallest packet of bulk data to the largest
// packet. The SFTP layer's own blocks, a whole SFTP packet each, are larger.
constexpr std::size_t kSmallestPacketBlock = 4096;
constexpr std::size_t kLargestPacketBlock = LIBSSH2_PACKET_MAXPAYLOAD;
// Without reuse a read of the file costs a block per packet, some 128 here; with it, the blocks of
// the packets that arrive before the first are drained. libssh2 keeps up to 16 for reuse, and a
// loaded machine lets that many and a few more pile up unread.
constexpr int kMostPacketBlocks = 24;

// Counts the blocks of a size in [smallest, largest] the session asks for while counting is on.
struct Counter {
  bool counting = false;
  int packet_blocks = 0;
  std::size_t smallest = kSmallestPacketBlock;
  std::size_t largest = kLargestPacketBlock;

  void see(std::size_t count) {
    if (counting && count >= smallest && count <= largest) ++packet_blocks;
  }
};

void* counted_alloc(std::size_t count, void** abstract) {
  static_cast<Counter*>(*abstract)->see(count);
  return std::malloc(count);
}
void counted_free(void* block, void** /*abstract*/) { std::free(block); }
void* counted_realloc(void* block, std::size_t count, void** abstract) {
  static_cast<Counter*>(*abstract)->see(count);
  return std::realloc(block, count);
}

std::string file_content() {
  std::string content(kFileBytes, '\0');
  unsigned state = 12345;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return content;
}

// The file's bytes through an exec channel (as SCP reads), counting while the data flows.
std::string read_over_exec(LIBSSH2_SESSION* session, const std::string& path, Counter& counter) {
  LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(session);
  if (channel == nullptr) return "";
  std::string got;
  if (libssh2_channel_exec(channel, ("cat " + path).c_str()) == 0) {
    std::vector<char> buffer(64 * 1024);
    counter.counting = true;
    for (;;) {
      const ssize_t n = libssh2_channel_read(channel, buffer.data(), buffer.size());
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    counter.counting = false;
  }
  libssh2_channel_free(channel);
  return got;
}

// The file's bytes over SFTP, counting while the data flows.
std::string read_over_sftp(LIBSSH2_SESSION* session, const std::string& path, Counter& counter) {
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
  if (sftp == nullptr) return "";
  std::string got;
  LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(sftp, path.c_str(), LIBSSH2_FXF_READ, 0);
  if (file != nullptr) {
    std::vector<char> buffer(1024 * 1024);
    counter.counting = true;
    for (;;) {
      const ssize_t n = libssh2_sftp_read(file, buffer.data(), buffer.size());
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    counter.counting = false;
    libssh2_sftp_close(file);
  }
  libssh2_sftp_shutdown(sftp);
  return got;
}

struct ReadCase {
  const char* label;
  std::string (*read)(LIBSSH2_SESSION*, const std::string&, Counter&);
};

class Libssh2ReceiveBuffers : public testing::TestWithParam<ReadCase> {};

TEST_P(Libssh2ReceiveBuffers, ReusesThemAcrossPackets) {
  fixtures::SshdServer server;
  fixtures::TempDir dir;
  const std::string content = file_content();
  fixtures::write_file(dir.file("source.bin"), content);
  Counter counter;
  fixtures::Libssh2Session session(server,
                                   {counted_alloc, counted_free, counted_realloc, &counter});
  ASSERT_TRUE(session.ready());
  const std::string got = GetParam().read(session.get(), dir.file("source.bin"), counter);
  EXPECT_TRUE(got == content) << got.size() << " bytes arrived of " << content.size();
  EXPECT_LE(counter.packet_blocks, kMostPacketBlocks);
}

INSTANTIATE_TEST_SUITE_P(Reads, Libssh2ReceiveBuffers,
                         testing::Values(ReadCase{"Exec", &read_over_exec},
                                         ReadCase{"Sftp", &read_over_sftp}),
                         [](const auto& info) { return std::string(info.param.label); });

// The SFTP layer frames each reply, some 255 KiB of a file's data, in a block of its own. Without
// reuse a read costs one per reply; with it, the replies that arrive while the reader is on one.
constexpr std::size_t kManyRepliesFileBytes = 16 * 1024 * 1024;
constexpr std::size_t kSmallestReplyBlock = 128 * 1024;
constexpr std::size_t kReplyReadAsk = 1024 * 1024;
constexpr int kMostReplyBlocks = 12;

TEST(Libssh2ReceiveBuffers, ReusesThemAcrossReplies) {
  fixtures::SshdServer server;
  fixtures::TempDir dir;
  std::string content = file_content();
  while (content.size() < kManyRepliesFileBytes) content += content;
  fixtures::write_file(dir.file("source.bin"), content);
  Counter counter;
  counter.smallest = kSmallestReplyBlock;
  counter.largest = SIZE_MAX;
  fixtures::Libssh2Session session(server,
                                   {counted_alloc, counted_free, counted_realloc, &counter});
  ASSERT_TRUE(session.ready());
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(session.get());
  ASSERT_NE(sftp, nullptr);
  LIBSSH2_SFTP_HANDLE* file =
      libssh2_sftp_open(sftp, dir.file("source.bin").c_str(), LIBSSH2_FXF_READ, 0);
  ASSERT_NE(file, nullptr);
  std::vector<char> buffer(kReplyReadAsk);
  std::size_t matching = 0;
  counter.counting = true;
  for (std::size_t at = 0; at <= content.size();) {
    const ssize_t n = libssh2_sftp_read(file, buffer.data(), buffer.size());
    if (n <= 0 || at + static_cast<std::size_t>(n) > content.size()) break;
    if (std::memcmp(buffer.data(), content.data() + at, static_cast<std::size_t>(n)) == 0) {
      matching += static_cast<std::size_t>(n);
    }
    at += static_cast<std::size_t>(n);
  }
  counter.counting = false;
  libssh2_sftp_close(file);
  libssh2_sftp_shutdown(sftp);
  EXPECT_EQ(matching, content.size());
  EXPECT_LE(counter.packet_blocks, kMostReplyBlocks) << "reply-sized blocks";
}

}  // namespace
