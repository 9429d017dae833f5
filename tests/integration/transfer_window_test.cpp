// SFTP downloads read a large window per libssh2 call but still hand bytes to the local file,
// to the progress record and to the cancel check one block at a time. A pipe as the local file
// shows it: the test reads what the transfer has written and compares it with the record.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::SshdServer;
using fixtures::TempDir;

TEST(SftpWindow, DownloadProgressAndCancelMoveByBlocks) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string remote = dir.file("big.bin");
  fixtures::write_file(remote, pattern(24 * 1024 * 1024));
  const std::string local = dir.file("pipe.bin");
  make_fifo(local);

  FifoReader reader(local);
  ASSERT_TRUE(reader.is_open());
  const int pipe_fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(pipe_fd, 0);
  const auto pipe_capacity = static_cast<std::size_t>(::fcntl(pipe_fd, F_GETPIPE_SZ));
  ::close(pipe_fd);

  Background transfer([&] { return sftp_client_download(remote.c_str(), local.c_str()); });
  std::string arrived;
  std::size_t at_cancel = 0;
  for (int i = 0; i < 5000 && reader.read_some(arrived); ++i) {
    // What the test has read was written by the transfer, so the record counts it already, less
    // at most the pipe's content and the one block being written.
    const auto transferred = progress()["transferred"].get<std::size_t>();
    EXPECT_LE(arrived.size(), transferred + pipe_capacity + kBlock) << "progress lags a window";
    if (at_cancel == 0 && arrived.size() >= 2 * 1024 * 1024) {
      at_cancel = arrived.size();
      sftp_transfer_cancel();
    }
  }
  ASSERT_GT(at_cancel, 0u);
  EXPECT_EQ(transfer.result(), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  // Seen at the next block, not at the next read call.
  EXPECT_LE(arrived.size(), at_cancel + pipe_capacity + kBlock);
  EXPECT_EQ(progress()["transferred"], arrived.size());
}

}  // namespace
