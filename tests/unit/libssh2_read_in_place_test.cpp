// libssh2's in-place SFTP read, as this library builds it: the bytes of each reply are handed out
// inside libssh2's packet, valid until the next call on the handle, so a download writes them on
// without copying them into a buffer of its own.
#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "platform/network.h"

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kMostCalls = 1 << 16;  // bounds every read loop

std::string file_content(std::size_t size) {
  std::string content(size, '\0');
  unsigned state = 2463534242u;
  for (char& c : content) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return content;
}

// A logged-in session with SFTP started, on the default heap.
class Sftp {
 public:
  explicit Sftp(const fixtures::SshdServer& server) {
    if (tarnwick::platform::connect_tcp("127.0.0.1", server.port(), kTimeoutMs, sock_) !=
        tarnwick::platform::ConnectResult::Connected) {
      return;
    }
    session_ = libssh2_session_init();
    if (session_ == nullptr) return;
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, kTimeoutMs);
    const std::string key = server.key_ed25519();
    if (libssh2_session_handshake(session_, static_cast<libssh2_socket_t>(sock_)) == 0 &&
        libssh2_userauth_publickey_fromfile(session_, server.user().c_str(), (key + ".pub").c_str(),
                                            key.c_str(), nullptr) == 0) {
      sftp_ = libssh2_sftp_init(session_);
    }
  }
  ~Sftp() {
    if (sftp_ != nullptr) libssh2_sftp_shutdown(sftp_);
    if (session_ != nullptr) {
      libssh2_session_disconnect(session_, "bye");
      libssh2_session_free(session_);
    }
    tarnwick::platform::close_socket(sock_);
  }
  Sftp(const Sftp&) = delete;
  Sftp& operator=(const Sftp&) = delete;

  LIBSSH2_SFTP* get() const { return sftp_; }

 private:
  tarnwick::platform::SocketHandle sock_ = tarnwick::platform::kNoSocket;
  LIBSSH2_SESSION* session_ = nullptr;
  LIBSSH2_SFTP* sftp_ = nullptr;
};

// How a case reads: every call in place, or plain and in-place calls in turn (both take from the
// same reply kept on the handle), with a seek back to where the reading is before some calls.
enum class Mix { InPlace, Alternating, Seeking };

struct ReadCase {
  const char* label;
  std::size_t file_bytes;
  std::size_t ask;
  Mix mix;
};

class Libssh2ReadInPlace : public testing::TestWithParam<ReadCase> {};

TEST_P(Libssh2ReadInPlace, HandsOutEveryByteInOrder) {
  const ReadCase& c = GetParam();
  fixtures::SshdServer server;
  fixtures::TempDir dir;
  const std::string content = file_content(c.file_bytes);
  fixtures::write_file(dir.file("source.bin"), content);
  Sftp sftp(server);
  ASSERT_NE(sftp.get(), nullptr);
  LIBSSH2_SFTP_HANDLE* file =
      libssh2_sftp_open(sftp.get(), dir.file("source.bin").c_str(), LIBSSH2_FXF_READ, 0);
  ASSERT_NE(file, nullptr);

  std::string got;
  std::vector<char> buffer(c.ask);
  const char* previous = nullptr;
  std::size_t previous_bytes = 0;
  ssize_t n = 0;
  for (int call = 0; call < kMostCalls; ++call) {
    // What the last call handed out is still there until this call.
    if (previous != nullptr) got.append(previous, previous_bytes);
    previous = nullptr;
    if (c.mix == Mix::Seeking && call % 3 == 2) libssh2_sftp_seek64(file, got.size());
    if (c.mix == Mix::Alternating && call % 2 == 1) {
      n = libssh2_sftp_read(file, buffer.data(), buffer.size());
      if (n > 0) got.append(buffer.data(), static_cast<std::size_t>(n));
    } else {
      const char* bytes = nullptr;
      n = libssh2_sftp_read_in_place(file, &bytes, c.ask);
      if (n > 0) {
        ASSERT_NE(bytes, nullptr);
        previous = bytes;
        previous_bytes = static_cast<std::size_t>(n);
      }
    }
    ASSERT_LE(n, static_cast<ssize_t>(c.ask));
    if (n <= 0) break;
  }
  EXPECT_EQ(n, 0) << "read ended with " << n;
  // At the end of the file it stays at the end.
  const char* bytes = nullptr;
  EXPECT_EQ(libssh2_sftp_read_in_place(file, &bytes, c.ask), 0);
  libssh2_sftp_close(file);
  EXPECT_TRUE(got == content) << got.size() << " bytes arrived of " << content.size();
}

// Replies are up to some 255 KiB: asks smaller than that hand one reply out over several calls.
INSTANTIATE_TEST_SUITE_P(
    Reads, Libssh2ReadInPlace,
    testing::Values(ReadCase{"Empty", 0, 32768, Mix::InPlace},
                    ReadCase{"SmallerThanAnAsk", 1000, 32768, Mix::InPlace},
                    ReadCase{"SmallAsks", 700 * 1024 + 13, 10000, Mix::InPlace},
                    ReadCase{"LargeAsks", 3 * 1024 * 1024 + 5, 1024 * 1024, Mix::InPlace},
                    ReadCase{"WithPlainReads", 900 * 1024 + 1, 50000, Mix::Alternating},
                    ReadCase{"WithSeeks", 900 * 1024 + 7, 70000, Mix::Seeking}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Libssh2ReadInPlaceUse, RefusesAMissingPointer) {
  EXPECT_EQ(libssh2_sftp_read_in_place(nullptr, nullptr, 1), LIBSSH2_ERROR_BAD_USE);
}

}  // namespace
