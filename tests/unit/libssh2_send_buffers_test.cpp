// What libssh2, as this library builds it, does with the bytes of an upload: how often it copies
// them in bulk before they are encrypted, and how often it allocates a block for an SFTP write
// request. Each copy is a pass over every byte, each block the heap's work, fresh pages and (with
// this library's allocator) a clearing pass.
#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/servers.h"
#include "libssh2_session.h"

namespace {

// Some 128 full data packets, or 140 SFTP write requests.
constexpr std::size_t kFileBytes = 4 * 1024 * 1024;
// What each call hands libssh2: as our upload window does, many requests' worth at a time.
constexpr std::size_t kCallBytes = 256 * 1024;
constexpr int kMostCalls = 4 * static_cast<int>(kFileBytes / 30000);
// A copy at least this long is one of bulk data; libssh2's headers and padding are shorter.
constexpr std::size_t kBulkCopy = 4096;

std::atomic<bool> g_counting_copies{false};
std::atomic<std::size_t> g_bulk_bytes_copied{0};

std::string file_content() {
  std::string content(kFileBytes, '\0');
  unsigned state = 54321;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return content;
}

}  // namespace

// Every memcpy of the program comes here (libssh2 is linked in statically): bulk copies are counted
// while counting is on. AddressSanitizer brings its own memcpy, and instrumented code calls it
// directly, so those builds leave memcpy alone and check only the bytes that arrived.
#if !defined(__SANITIZE_ADDRESS__)
#define TARNWICK_COUNTS_COPIES 1
// The parameters are not restrict-qualified, so the compiler cannot turn the memmove back into
// a memcpy call.
extern "C" void* memcpy(void* dest, const void* src, std::size_t n) noexcept {
  if (n >= kBulkCopy && g_counting_copies.load(std::memory_order_relaxed)) {
    g_bulk_bytes_copied.fetch_add(n, std::memory_order_relaxed);
  }
  return std::memmove(dest, src, n);
}
#endif

namespace {

// Counts the SFTP write request blocks the session asks for while counting is on: a request of
// 30000 bytes of data and its header.
struct BlockCounter {
  bool counting = false;
  int request_blocks = 0;

  void see(std::size_t count) {
    if (counting && count >= 30000 && count <= 30000 + 1024) ++request_blocks;
  }
};

void* counted_alloc(std::size_t count, void** abstract) {
  static_cast<BlockCounter*>(*abstract)->see(count);
  return std::malloc(count);
}
void counted_free(void* block, void** /*abstract*/) { std::free(block); }
void* counted_realloc(void* block, std::size_t count, void** abstract) {
  static_cast<BlockCounter*>(*abstract)->see(count);
  return std::realloc(block, count);
}

// Sends content to path through "cat", as an SCP upload writes its channel; true once the server
// ended the command.
bool upload_over_exec(LIBSSH2_SESSION* session, const std::string& content, const std::string& path,
                      BlockCounter& /*blocks*/) {
  LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(session);
  if (channel == nullptr) return false;
  bool sent = libssh2_channel_exec(channel, ("cat > " + path).c_str()) == 0;
  std::size_t done = 0;
  g_counting_copies = true;
  for (int calls = 0; sent && done < content.size() && calls < kMostCalls; ++calls) {
    const ssize_t n = libssh2_channel_write(channel, content.data() + done,
                                            std::min(kCallBytes, content.size() - done));
    if (n < 0) sent = false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  g_counting_copies = false;
  sent = sent && done == content.size() && libssh2_channel_send_eof(channel) == 0 &&
         libssh2_channel_wait_eof(channel) == 0 && libssh2_channel_close(channel) == 0 &&
         libssh2_channel_wait_closed(channel) == 0;
  libssh2_channel_free(channel);
  return sent;
}

// Sends content to path over an SFTP session, each call handing on what the last calls left
// unacknowledged and more, as our upload window does.
bool upload_file(LIBSSH2_SFTP* sftp, const std::string& content, const std::string& path,
                 BlockCounter& blocks) {
  LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(
      sftp, path.c_str(), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0600);
  if (file == nullptr) return false;
  std::size_t done = 0;
  g_counting_copies = true;
  blocks.counting = true;
  for (int calls = 0; done < content.size() && calls < kMostCalls; ++calls) {
    const ssize_t n = libssh2_sftp_write(file, content.data() + done,
                                         std::min(kCallBytes, content.size() - done));
    if (n < 0) break;
    done += static_cast<std::size_t>(n);
  }
  blocks.counting = false;
  g_counting_copies = false;
  return libssh2_sftp_close(file) == 0 && done == content.size();
}

bool upload_over_sftp(LIBSSH2_SESSION* session, const std::string& content, const std::string& path,
                      BlockCounter& blocks) {
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
  if (sftp == nullptr) return false;
  const bool sent = upload_file(sftp, content, path, blocks);
  libssh2_sftp_shutdown(sftp);
  return sent;
}

struct UploadCase {
  const char* label;
  const char* cipher;
  const char* mac;
  bool (*upload)(LIBSSH2_SESSION*, const std::string&, const std::string&, BlockCounter&);
  // Bulk copies of every byte on the way from the caller to the socket.
  int copies;
};

class Libssh2SendCopies : public testing::TestWithParam<UploadCase> {};

// The stream ciphers crypt from the caller's buffer into the transport's output buffer: an exec
// channel's data is not copied in bulk at all, SFTP's once, into its write request.
TEST_P(Libssh2SendCopies, CryptsFromTheCallersBuffer) {
  const UploadCase& c = GetParam();
  fixtures::SshdServer server;
  fixtures::TempDir dir;
  const std::string content = file_content();
  BlockCounter blocks;
  fixtures::Libssh2Session session(server, {counted_alloc, counted_free, counted_realloc, &blocks},
                                   c.cipher, c.mac);
  ASSERT_TRUE(session.ready());
  g_bulk_bytes_copied = 0;
  ASSERT_TRUE(c.upload(session.get(), content, dir.file("sent.bin"), blocks));
  EXPECT_TRUE(fixtures::read_file(dir.file("sent.bin")) == content);
#ifdef TARNWICK_COUNTS_COPIES
  // An eighth of the file's size in slack, far less than one more copy of every byte.
  EXPECT_LE(g_bulk_bytes_copied.load(), c.copies * kFileBytes + kFileBytes / 8);
#endif
}

INSTANTIATE_TEST_SUITE_P(Uploads, Libssh2SendCopies,
                         testing::Values(UploadCase{"ExecAesGcm", "aes128-gcm@openssh.com", nullptr,
                                                    &upload_over_exec, 0},
                                         UploadCase{"ExecAesCtrEtm", "aes128-ctr",
                                                    "hmac-sha2-256-etm@openssh.com",
                                                    &upload_over_exec, 0},
                                         UploadCase{"SftpAesGcm", "aes128-gcm@openssh.com", nullptr,
                                                    &upload_over_sftp, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without reuse each full request costs a block, 256 over the two files; with it, about the
// requests one call puts in flight (9 of 256 KiB) and the few kept ones.
constexpr int kMostRequestBlocks = 24;

TEST(Libssh2SftpWriteBlocks, ReusesThemAcrossRequests) {
  fixtures::SshdServer server;
  fixtures::TempDir dir;
  const std::string content = file_content();
  BlockCounter blocks;
  fixtures::Libssh2Session session(server, {counted_alloc, counted_free, counted_realloc, &blocks});
  ASSERT_TRUE(session.ready());
  // Twice over one SFTP session: blocks kept from the first file serve the second.
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(session.get());
  ASSERT_NE(sftp, nullptr);
  for (const char* name : {"first.bin", "second.bin"}) {
    ASSERT_TRUE(upload_file(sftp, content, dir.file(name), blocks)) << name;
    EXPECT_TRUE(fixtures::read_file(dir.file(name)) == content) << name;
  }
  libssh2_sftp_shutdown(sftp);
  EXPECT_LE(blocks.request_blocks, kMostRequestBlocks);
}

}  // namespace
