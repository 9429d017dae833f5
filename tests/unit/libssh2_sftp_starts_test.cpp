// SFTP starts whose state the caller holds (libssh2_sftp_init_ex), several in flight on one
// session, as libssh2 is built for this library. Each start is sent before any is answered, so the
// answers arrive in the order sent, and finishing one first reads the others' answers on the way.
#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "fixtures/servers.h"
#include "libssh2_session.h"
#include "platform/network.h"

namespace {

constexpr int kTimeoutMs = 10000;
constexpr std::size_t kStarts = 4;

struct StartFree {
  void operator()(LIBSSH2_SFTP_START* start) const { libssh2_sftp_start_free(start); }
};
using Start = std::unique_ptr<LIBSSH2_SFTP_START, StartFree>;

// Steps the start until it is done or failed, waiting on the socket between steps.
LIBSSH2_SFTP* finish(const fixtures::Libssh2Session& session, LIBSSH2_SFTP_START* start) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    LIBSSH2_SFTP* sftp = libssh2_sftp_init_ex(start);
    if (sftp != nullptr || libssh2_session_last_errno(session.get()) != LIBSSH2_ERROR_EAGAIN) {
      return sftp;
    }
    const int directions = libssh2_session_block_directions(session.get());
    tarnwick::platform::wait_socket(session.socket(), true,
                                    (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0, 100);
  }
  return nullptr;
}

struct OrderCase {
  const char* label;
  bool last_first;
};

class Libssh2SftpStarts : public testing::TestWithParam<OrderCase> {};

TEST_P(Libssh2SftpStarts, SeveralInFlightAtOnce) {
  fixtures::SshdServer server;
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("seen"), "12345");
  fixtures::Libssh2Session session(server);
  ASSERT_TRUE(session.ready());
  libssh2_session_set_blocking(session.get(), 0);

  std::array<Start, kStarts> starts;
  for (Start& start : starts) {
    start.reset(libssh2_sftp_start_new(session.get()));
    ASSERT_NE(start, nullptr);
    // The first step sends the channel open; nothing can be answered yet.
    ASSERT_EQ(libssh2_sftp_init_ex(start.get()), nullptr);
    ASSERT_EQ(libssh2_session_last_errno(session.get()), LIBSSH2_ERROR_EAGAIN);
  }
  std::array<LIBSSH2_SFTP*, kStarts> sftp{};
  for (std::size_t n = 0; n < kStarts; ++n) {
    const std::size_t i = GetParam().last_first ? kStarts - 1 - n : n;
    sftp[i] = finish(session, starts[i].get());
    EXPECT_NE(sftp[i], nullptr) << "start " << i << ": error "
                                << libssh2_session_last_errno(session.get());
  }

  // Each is an SFTP channel of its own that answers.
  libssh2_session_set_blocking(session.get(), 1);
  const std::string seen = dir.file("seen");
  for (LIBSSH2_SFTP* channel : sftp) {
    if (channel == nullptr) continue;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    EXPECT_EQ(libssh2_sftp_stat(channel, seen.c_str(), &attrs), 0);
    EXPECT_EQ(attrs.filesize, 5u);
    EXPECT_EQ(libssh2_sftp_shutdown(channel), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, Libssh2SftpStarts,
                         testing::Values(OrderCase{"InOrder", false}, OrderCase{"LastFirst", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
