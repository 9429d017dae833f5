// The "resume" and "preserve" keys: a transfer cut by a dropped link continues where the partial
// file ends once its tail matches, anything else is copied afresh; and times and modes are kept
// both ways over SFTP and SCP. The cancel that pauses is in transfer_resume_concurrency_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fixtures/cutting_relay.h"
#include "fixtures/delaying_relay.h"
#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::CuttingRelay;
using fixtures::SshdServer;
using fixtures::TempDir;

// Large enough that the cut lands mid-copy with megabytes in flight on each side, small enough
// to take a few seconds under ASan; the behaviour does not change with size.
constexpr std::size_t kCutFileBytes = 48u << 20;
// What a striped copy may move beyond the bytes it keeps, per channel past the first.
constexpr int64_t kStripeAllowanceBytes = 512 * 1024;
constexpr int64_t kTailBytes = 64 * 1024;
// SSH and SFTP framing on top of the file's bytes, and the handshake: generous, still far below
// what a copy from the start would move.
constexpr double kFramingShare = 0.02;
constexpr int64_t kHandshakeBytes = 256 * 1024;

json resume_config(const SshdServer& server, int port = 0, int channels = 1) {
  json config = config_for(server, kTimeoutMs * 4);
  if (port != 0) config["port"] = port;
  config["resume"] = true;
  if (channels > 1) config["sftp_channels"] = channels;
  return config;
}

std::string resume_line(const std::string& destination, int64_t offset, const char* reason) {
  return "RESUME " + destination + " at " + std::to_string(offset) + " (" + reason + ")";
}

bool log_has(const std::string& line) {
  for (const auto& l : log_lines()) {
    if (l == line) return true;
  }
  return false;
}

struct Direction {
  const char* name;
  bool upload;
  int channels = 1;  // "sftp_channels": above 1 a download of what is left is striped
};

class ResumeAfterCut : public testing::TestWithParam<Direction> {};

// A link that drops at about 60 % of the copy; the next session moves the rest and the tail it
// checks, and the result is the source's bytes.
TEST_P(ResumeAfterCut, MovesOnlyTheRemainderAndEndsIdentical) {
  const bool upload = GetParam().upload;
  const int channels = GetParam().channels;
  SshdServer server(plain_shell());
  CuttingRelay relay(server.port());
  // Channels are added only on a link that one window cannot fill.
  std::optional<fixtures::DelayingRelay> link;
  if (channels > 1) link.emplace(relay.port(), fixtures::kLongLinkRoundTrip);
  const int port = link ? link->port() : relay.port();
  TempDir dir;
  const std::string source = dir.file("source.bin");
  const std::string destination = dir.file("copy.bin");
  const std::string content = pattern(kCutFileBytes);
  fixtures::write_file(source, content);
  auto transfer = [&] {
    return upload ? sftp_client_upload(source.c_str(), destination.c_str())
                  : sftp_client_download(source.c_str(), destination.c_str());
  };

  relay.cut_next({static_cast<int64_t>(kCutFileBytes) * 6 / 10});
  ASSERT_EQ(library_support::connect(resume_config(server, port, channels)), 0) << last_error();
  EXPECT_EQ(transfer(), -1);
  EXPECT_EQ(relay.cuts(), 1);
  sftp_client_disconnect();

  // A server process may still be storing what reached it before the cut.
  const int64_t partial = size_of(destination);
  // Striped, only the prefix that landed whole is kept, which may be short of the bytes moved.
  ASSERT_GT(partial, channels > 1 ? 0 : static_cast<int64_t>(kCutFileBytes) / 4);
  ASSERT_LT(partial, static_cast<int64_t>(kCutFileBytes));

  ASSERT_EQ(library_support::connect(resume_config(server, port, channels)), 0) << last_error();
  sftp_client_clear_log();
  const int64_t before = upload ? relay.upstream() : relay.downstream();
  ASSERT_EQ(transfer(), 0) << last_error();
  const int64_t moved = (upload ? relay.upstream() : relay.downstream()) - before;
  sftp_client_disconnect();

  EXPECT_EQ(file_digest(destination), digest(content));
  const int64_t remainder = static_cast<int64_t>(kCutFileBytes) - partial;
  // Each further channel opens the file again, and its reads ahead may cross the end of its range
  // into bytes that another channel moves too.
  const int64_t striping_allowance = (channels - 1) * kStripeAllowanceBytes;
  EXPECT_LE(moved, static_cast<int64_t>(static_cast<double>(remainder + kTailBytes) *
                                        (1.0 + kFramingShare)) +
                       kHandshakeBytes + striping_allowance);
  bool resumed = false;
  for (const auto& l : log_lines()) {
    const std::string line = l;
    resumed = resumed || (line.rfind("RESUME " + destination + " at ", 0) == 0 &&
                          line.find("(tail matches)") != std::string::npos);
  }
  EXPECT_TRUE(resumed) << log_lines().dump();
}

INSTANTIATE_TEST_SUITE_P(BothWays, ResumeAfterCut,
                         testing::Values(Direction{"Download", false}, Direction{"Upload", true},
                                         Direction{"StripedDownload", false, 4},
                                         Direction{"UploadWithChannels", true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Partial files that must not be continued, and the one change that cannot be seen.
struct PartialCase {
  const char* name;
  int64_t partial_size;    // bytes of the source the partial starts with
  int64_t changed_at;      // a byte flipped in the partial, or -1
  const char* reason;      // of the resume line
  bool copied_from_start;  // else the early change stays in the result
};

class MismatchedPartial : public testing::TestWithParam<std::tuple<Direction, PartialCase>> {};

constexpr std::size_t kPartialSourceBytes = 1u << 20;

TEST_P(MismatchedPartial, IsCopiedAfreshUnlessItsTailMatches) {
  const auto [direction, c] = GetParam();
  SshdServer server(plain_shell());
  TempDir dir;
  const std::string source = dir.file("source.bin");
  const std::string destination = dir.file("copy.bin");
  const std::string content = pattern(kPartialSourceBytes);
  fixtures::write_file(source, content);
  std::string partial = content.substr(
      0, static_cast<std::size_t>(std::min<int64_t>(c.partial_size, content.size())));
  if (c.partial_size > static_cast<int64_t>(content.size())) {
    partial += std::string(static_cast<std::size_t>(c.partial_size) - content.size(), 'x');
  }
  if (c.changed_at >= 0) partial[static_cast<std::size_t>(c.changed_at)] ^= 0x5a;
  fixtures::write_file(destination, partial);

  ASSERT_EQ(library_support::connect(resume_config(server)), 0) << last_error();
  sftp_client_clear_log();
  ASSERT_EQ(direction.upload ? sftp_client_upload(source.c_str(), destination.c_str())
                             : sftp_client_download(source.c_str(), destination.c_str()),
            0)
      << last_error();
  const int64_t offset = c.copied_from_start ? 0 : c.partial_size;
  EXPECT_TRUE(log_has(resume_line(destination, offset, c.reason))) << log_lines().dump();
  const json record = progress();
  EXPECT_EQ(record["transferred"], kPartialSourceBytes);
  EXPECT_EQ(record["total"], kPartialSourceBytes);
  std::string expected = content;
  if (!c.copied_from_start && c.changed_at >= 0) {
    expected[static_cast<std::size_t>(c.changed_at)] ^= 0x5a;
  }
  EXPECT_EQ(file_digest(destination), digest(expected));
  sftp_client_disconnect();
}

constexpr int64_t kHalf = kPartialSourceBytes / 2;
const PartialCase kPartialCases[] = {
    {"TailMatches", kHalf, -1, "tail matches", false},
    {"ShorterThanTheTail", 1000, -1, "tail matches", false},
    {"LastByteDiffers", kHalf, kHalf - 1, "tail differs", true},
    {"FirstTailByteDiffers", kHalf, kHalf - kTailBytes, "tail differs", true},
    // Before the tail nothing is compared: the change stays (documented).
    {"DiffersOnlyBeforeTheTail", kHalf, kHalf - kTailBytes - 1, "tail matches", false},
    {"AsLong", kPartialSourceBytes, -1, "partial not shorter", true},
    {"Longer", kPartialSourceBytes + 10, -1, "partial not shorter", true},
    {"Empty", 0, -1, "no partial file", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, MismatchedPartial,
                         testing::Combine(testing::Values(Direction{"Download", false},
                                                          Direction{"Upload", true}),
                                          testing::ValuesIn(kPartialCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// A FIFO at the destination is never opened to be read back, nor resumed into.
TEST(ResumePause, AFifoIsWrittenFromTheStart) {
  SshdServer server(plain_shell());
  TempDir dir;
  const std::string source = dir.file("source.bin");
  const std::string fifo = dir.file("pipe");
  const std::string content = pattern(3 * kBlock);
  fixtures::write_file(source, content);
  make_fifo(fifo);
  FifoReader reader(fifo);
  ASSERT_TRUE(reader.is_open());
  ASSERT_EQ(library_support::connect(resume_config(server)), 0) << last_error();
  sftp_client_clear_log();
  Background worker([&] { return sftp_client_download(source.c_str(), fifo.c_str()); });
  std::string got;
  wait_until([&] { return !reader.read_some(got); });
  EXPECT_EQ(worker.result(), 0) << last_error();
  EXPECT_EQ(digest(got), digest(content));
  EXPECT_TRUE(log_has(resume_line(fifo, 0, "not a regular file"))) << log_lines().dump();
  sftp_client_disconnect();
}

// scp -p's meaning: the destination gets the source's times and permission bits.
struct PreserveCase {
  const char* name;
  const Protocol* protocol;
  bool upload;
};

class Preserve : public testing::TestWithParam<PreserveCase> {};

TEST_P(Preserve, KeepsTimesAndMode) {
  const PreserveCase c = GetParam();
  SshdServer server(plain_shell());
  TempDir dir;
  const std::string source = dir.file("source.txt");
  const std::string destination = dir.file("copy.txt");
  fixtures::write_file(source, "kept times");
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const utimbuf times{981173106, 981173106 + 3600};  // 2001-02-03, atime an hour before mtime
  ASSERT_EQ(::utime(source.c_str(), &times), 0);

  json config = config_for(server, kTimeoutMs);
  config["preserve"] = true;
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  ASSERT_EQ(c.upload ? c.protocol->upload(source.c_str(), destination.c_str())
                     : c.protocol->download(source.c_str(), destination.c_str()),
            0)
      << last_error();
  sftp_client_disconnect();
  struct stat st {};
  ASSERT_EQ(::stat(destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, times.modtime);
  EXPECT_EQ(st.st_atime, times.actime);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(BothWaysBothProtocols, Preserve,
                         testing::Values(PreserveCase{"SftpDownload", &kSftp, false},
                                         PreserveCase{"SftpUpload", &kSftp, true},
                                         PreserveCase{"ScpDownload", &kScp, false},
                                         PreserveCase{"ScpUpload", &kScp, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that stores the file but refuses its attributes does not fail the copy: it is logged.
TEST(PreserveRefused, TheCopySucceedsAndTheLogSaysSo) {
  fixtures::ScriptServer server(fixtures::ScriptMode::SetstatFail);
  TempDir dir;
  const std::string source = dir.file("a.txt");
  fixtures::write_file(source, "stored");
  json config = config_for(server, kTimeoutMs);
  config["preserve"] = true;
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  sftp_client_clear_log();
  ASSERT_EQ(sftp_client_upload(source.c_str(), "/a.txt"), 0) << last_error();
  EXPECT_TRUE(log_has("ATTRIBUTES NOT KEPT /a.txt")) << log_lines().dump();
  EXPECT_TRUE(log_has("UPLOAD OK a.txt")) << log_lines().dump();
  EXPECT_EQ(fixtures::read_file(server.root() + "/a.txt"), "stored");
  sftp_client_disconnect();
}

// Trees keep them too, folders included; a folder's time is set after what it holds. The server
// reads each file of a download before its times are taken, and listing a folder moves its access
// time, so only the access times of an upload's files are compared.
class PreserveTree : public testing::TestWithParam<Direction> {};

TEST_P(PreserveTree, KeepsTimesAndModesOfFilesAndFolders) {
  const bool upload = GetParam().upload;
  SshdServer server(plain_shell());
  TempDir dir;
  const std::string source = dir.file("top");
  const std::string destination = dir.file("copy");
  struct Entry {
    std::string relative;
    bool folder;
    mode_t mode;
    time_t mtime;
  };
  // A folder below a folder, and an empty one: each is finished at another point of the walk.
  const Entry entries[] = {{"", true, 0750, 981173106},
                           {"/sub", true, 0710, 981173206},
                           {"/sub/f.txt", false, 0640, 981173306},
                           {"/sub/deep", true, 0730, 981173356},
                           {"/sub/deep/h.txt", false, 0600, 981173376},
                           {"/empty", true, 0705, 981173386},
                           {"/g.txt", false, 0604, 981173406}};
  for (const Entry& e : entries) {
    if (e.folder) {
      ASSERT_EQ(::mkdir((source + e.relative).c_str(), 0700), 0);
    } else {
      fixtures::write_file(source + e.relative, e.relative);
    }
  }
  // Deepest first, so making an entry does not move its folder's time afterwards.
  for (auto e = std::rbegin(entries); e != std::rend(entries); ++e) {
    const utimbuf times{e->mtime + 60, e->mtime};
    ASSERT_EQ(::utime((source + e->relative).c_str(), &times), 0);
    ASSERT_EQ(::chmod((source + e->relative).c_str(), e->mode), 0);
  }

  json config = config_for(server, kTimeoutMs);
  config["preserve"] = true;
  config["folders"] = true;
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  ASSERT_EQ(upload ? sftp_client_upload(source.c_str(), destination.c_str())
                   : sftp_client_download(source.c_str(), destination.c_str()),
            0)
      << last_error();
  sftp_client_disconnect();
  for (const Entry& e : entries) {
    struct stat st {};
    ASSERT_EQ(::stat((destination + e.relative).c_str(), &st), 0) << e.relative;
    EXPECT_EQ(st.st_mtime, e.mtime) << e.relative;
    if (upload && !e.folder) EXPECT_EQ(st.st_atime, e.mtime + 60) << e.relative;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.relative;
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, PreserveTree,
                         testing::Values(Direction{"Download", false}, Direction{"Upload", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
