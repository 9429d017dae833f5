// How an SCP upload's data goes out: sshd takes a little less than 32 KiB of data per packet, so
// every block read from the file must not end in a packet of its own that carries the last few
// bytes (each such packet costs a send, an encryption and its padding).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_small_sends{0};
// A send this short carries no full data packet: the SCP protocol's own messages and packets
// of a block's last few bytes.
constexpr std::size_t kSmallSend = 1024;

}  // namespace

// libssh2, linked into the library, sends through the C library's send(); this program's own
// definition takes its place and counts the short ones while counting is on.
extern "C" ssize_t send(int fd, const void* buffer, std::size_t length, int flags) {
  if (length < kSmallSend && g_counting.load()) ++g_small_sends;
  return syscall(SYS_sendto, fd, buffer, length, flags, nullptr, 0);
}

namespace {

using namespace transfer_support;

// 128 blocks of 32 KiB: without the carried tails, 128 short packets; with them, only the
// protocol's messages (the file header, the status byte, the end of the stream) and the rest of a
// packet the kernel took only part of, when the socket's buffer filled: a slow server (a loaded
// machine, a sanitizer build) makes a few dozen of those, never one per block.
constexpr std::size_t kFileBytes = 128 * kBlock;
constexpr int kMostSmallSends = 48;

TEST(ScpUploadPackets, BlocksGoOutInFullPackets) {
  fixtures::SshdServer server(plain_shell());
  fixtures::TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string content = pattern(kFileBytes);
  fixtures::write_file(dir.file("local.bin"), content);
  g_counting = true;
  const int rc =
      scp_client_upload(dir.file("local.bin").c_str(), dir.file("remote.bin").c_str(), 0);
  g_counting = false;
  ASSERT_EQ(rc, 0) << last_error();
  EXPECT_EQ(digest(fixtures::read_file(dir.file("remote.bin"))), digest(content));
  EXPECT_LE(g_small_sends.load(), kMostSmallSends);
  sftp_client_disconnect();
}

}  // namespace
