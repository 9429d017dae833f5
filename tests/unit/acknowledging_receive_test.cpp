// The receive libssh2 uses on Linux must keep libssh2's own conventions: a wrong sign or a lost
// "try again" would read as a broken connection and end the session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/network.h"

namespace {

using tarnwick::platform::answer_acknowledging_receive;
using tarnwick::platform::Receive;

// A connected pair of TCP sockets on 127.0.0.1; ours is non-blocking, as libssh2 makes it.
class TcpPair {
 public:
  TcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(listener);
      return;
    }
    ours_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(ours_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      peer_ = accept(listener, nullptr, nullptr);
    }
    close(listener);
    fcntl(ours_, F_SETFL, fcntl(ours_, F_GETFL) | O_NONBLOCK);
  }
  ~TcpPair() {
    if (ours_ >= 0) close(ours_);
    if (peer_ >= 0) close(peer_);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;

  bool ok() const { return ours_ >= 0 && peer_ >= 0; }
  int ours() const { return ours_; }
  int peer() const { return peer_; }
  // Closes the peer's end, with a reset instead of an orderly end when asked.
  void end_peer(bool reset) {
    if (reset) {
      const linger abort_at_close{1, 0};
      setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
    }
    close(peer_);
    peer_ = -1;
  }

 private:
  int ours_ = -1;
  int peer_ = -1;
};

// Retries a receive that finds nothing yet, for the few microseconds loopback data takes.
std::ptrdiff_t receive_when_ready(Receive receive, int fd, char* buffer, std::size_t size) {
  std::ptrdiff_t got = -EAGAIN;
  for (int i = 0; i < 2000 && got == -EAGAIN; ++i) {
    got = receive(fd, buffer, size, 0);
    if (got == -EAGAIN) usleep(1000);
  }
  return got;
}

TEST(AcknowledgingReceive, KeepsLibssh2sConventions) {
  const Receive receive = answer_acknowledging_receive();
  ASSERT_NE(receive, nullptr) << "Linux has TCP_QUICKACK";
  char buffer[64 * 1024];

  {
    SCOPED_TRACE("nothing there yet, a short answer, a bulk read, then the peer's end");
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(receive(pair.ours(), buffer, sizeof buffer, 0), -EAGAIN);
    ASSERT_EQ(send(pair.peer(), "answer", 6, 0), 6);
    ASSERT_EQ(receive_when_ready(receive, pair.ours(), buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "answer");
    const std::string bulk(16 * 1024, 'b');
    ASSERT_EQ(send(pair.peer(), bulk.data(), bulk.size(), 0), static_cast<ssize_t>(bulk.size()));
    std::string arrived;
    while (arrived.size() < bulk.size()) {
      const std::ptrdiff_t got = receive_when_ready(receive, pair.ours(), buffer, sizeof buffer);
      ASSERT_GT(got, 0);
      arrived.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(arrived, bulk);
    pair.end_peer(false);
    EXPECT_EQ(receive_when_ready(receive, pair.ours(), buffer, sizeof buffer), 0);
  }
  {
    SCOPED_TRACE("a reset is the system's error number, negated");
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    pair.end_peer(true);
    EXPECT_EQ(receive_when_ready(receive, pair.ours(), buffer, sizeof buffer), -ECONNRESET);
  }
}

}  // namespace
