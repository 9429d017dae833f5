// Paths someone else named, opened by each rule of the platform layer: nothing waits on a FIFO
// longer than the rule allows, nothing but a bounded regular file is read whole, a folder never
// opens; and the line reader measures lines by their bytes, so a NUL byte hides nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/servers.h"
#include "platform/named_file.h"
#include "platform/text_lines.h"

namespace {

using fixtures::TempDir;
using tarnwick::platform::NamedFileRule;
using tarnwick::platform::NamedOpen;
using tarnwick::platform::NamedUse;
using tarnwick::platform::open_named_file;
using tarnwick::platform::TextFileOpen;
using tarnwick::platform::TextLineReader;

constexpr int32_t kFifoWaitMs = 300;
constexpr int64_t kLimit = 4096;
// Far beyond any wait a rule allows, and well inside ctest's minute.
constexpr auto kGuard = std::chrono::seconds(20);

enum class Kind { Regular, Missing, Folder, Fifo, LinkToFifo, Device, Oversized };

struct OpenCase {
  const char* label;
  NamedUse use;
  Kind kind;
  NamedOpen expected;
};

// One path of each kind in a fresh folder.
class HostilePaths {
 public:
  HostilePaths() {
    fixtures::write_file(dir_.file("regular"), std::string(100, 'r'));
    EXPECT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    EXPECT_EQ(::symlink(fifo().c_str(), dir_.file("link").c_str()), 0);
    // Sparse: one byte over the limit costs no disk.
    const int fd = ::open(dir_.file("oversized").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::ftruncate(fd, kLimit + 1), 0);
    ::close(fd);
  }
  std::string fifo() const { return dir_.file("fifo"); }
  std::string path(Kind kind) const {
    switch (kind) {
      case Kind::Regular:
        return dir_.file("regular");
      case Kind::Missing:
        return dir_.file("missing");
      case Kind::Folder:
        return dir_.path();
      case Kind::Fifo:
        return fifo();
      case Kind::LinkToFifo:
        return dir_.file("link");
      case Kind::Device:
        return "/dev/zero";
      case Kind::Oversized:
        return dir_.file("oversized");
    }
    return "";
  }

 private:
  TempDir dir_;
};

// Opens both ends of a FIFO without waiting and puts a byte in it: a reader stuck on it gets data,
// a writer stuck on it finds a reader. Kept open until the stuck call has returned.
class FifoRelease {
 public:
  explicit FifoRelease(const std::string& fifo)
      : reader_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        writer_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (writer_ >= 0) EXPECT_EQ(::write(writer_, "x", 1), 1);
  }
  ~FifoRelease() {
    if (writer_ >= 0) ::close(writer_);
    if (reader_ >= 0) ::close(reader_);
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

 private:
  int reader_;
  int writer_;
};

// Runs the open on its own thread; one still waiting after kGuard is a failure, and is then let go
// through the FIFO so the test ends instead of hanging.
NamedOpen guarded_open(const std::string& path, const NamedFileRule& rule,
                       const std::string& fifo) {
  auto result = std::async(std::launch::async, [path, rule] {
    std::FILE* file = nullptr;
    const NamedOpen status = open_named_file(path.c_str(), rule, &file);
    if (file != nullptr) std::fclose(file);
    return status;
  });
  if (result.wait_for(kGuard) == std::future_status::ready) return result.get();
  ADD_FAILURE() << "the open still waited after " << kGuard.count() << " s";
  FifoRelease release(fifo);
  return result.get();
}

std::string name_of(NamedOpen status) {
  switch (status) {
    case NamedOpen::Opened:
      return "Opened";
    case NamedOpen::Missing:
      return "Missing";
    case NamedOpen::WrongType:
      return "WrongType";
    case NamedOpen::TooLarge:
      return "TooLarge";
    case NamedOpen::TimedOut:
      return "TimedOut";
    case NamedOpen::Failed:
      return "Failed";
  }
  return "?";
}

const OpenCase kOpenCases[] = {
    {"WholeFileRegular", NamedUse::WholeFile, Kind::Regular, NamedOpen::Opened},
    {"WholeFileMissing", NamedUse::WholeFile, Kind::Missing, NamedOpen::Missing},
    {"WholeFileFolder", NamedUse::WholeFile, Kind::Folder, NamedOpen::WrongType},
    {"WholeFileFifo", NamedUse::WholeFile, Kind::Fifo, NamedOpen::WrongType},
    {"WholeFileLinkToFifo", NamedUse::WholeFile, Kind::LinkToFifo, NamedOpen::WrongType},
    {"WholeFileDevice", NamedUse::WholeFile, Kind::Device, NamedOpen::WrongType},
    {"WholeFileOversized", NamedUse::WholeFile, Kind::Oversized, NamedOpen::TooLarge},
    {"StreamedSourceRegular", NamedUse::StreamedSource, Kind::Regular, NamedOpen::Opened},
    {"StreamedSourceFolder", NamedUse::StreamedSource, Kind::Folder, NamedOpen::WrongType},
    {"StreamedSourceFifoWithoutWriter", NamedUse::StreamedSource, Kind::Fifo, NamedOpen::TimedOut},
    {"StreamedSourceLinkToFifo", NamedUse::StreamedSource, Kind::LinkToFifo, NamedOpen::TimedOut},
    {"StreamedSourceDevice", NamedUse::StreamedSource, Kind::Device, NamedOpen::Opened},
    {"StreamedSourceLargeFile", NamedUse::StreamedSource, Kind::Oversized, NamedOpen::Opened},
    {"MeasuredSourceFifoOpensAtOnce", NamedUse::MeasuredSource, Kind::Fifo, NamedOpen::Opened},
    {"MeasuredSourceFolder", NamedUse::MeasuredSource, Kind::Folder, NamedOpen::WrongType},
    {"DestinationMissingIsCreated", NamedUse::Destination, Kind::Missing, NamedOpen::Opened},
    {"DestinationFolder", NamedUse::Destination, Kind::Folder, NamedOpen::WrongType},
    {"DestinationFifoWithoutReader", NamedUse::Destination, Kind::Fifo, NamedOpen::TimedOut},
    {"DestinationDevice", NamedUse::Destination, Kind::Device, NamedOpen::Opened},
};

class NamedFileOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(NamedFileOpen, ChecksTheTypeBeforeAnythingWaits) {
  const OpenCase& c = GetParam();
  HostilePaths paths;
  const NamedOpen status =
      guarded_open(paths.path(c.kind), {c.use, kLimit, kFifoWaitMs}, paths.fifo());
  EXPECT_EQ(name_of(status), name_of(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Rules, NamedFileOpen, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                           return std::string(info.param.label);
                         });

// A FIFO whose other end is there, or turns up within the wait, opens: a source once its writer
// has written, a destination once a reader has it open.
TEST(NamedFileOpen, AFifoWhoseOtherEndComesInTimeOpens) {
  {
    SCOPED_TRACE("destination");
    HostilePaths paths;
    const int reader = ::open(paths.fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(
        name_of(guarded_open(paths.fifo(), {NamedUse::Destination, 0, kFifoWaitMs}, paths.fifo())),
        "Opened");
    ::close(reader);
  }
  SCOPED_TRACE("source");
  HostilePaths paths;
  // The writer can open only once the source's read end is there.
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = ::open(paths.fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  });
  const NamedOpen status =
      guarded_open(paths.fifo(), {NamedUse::StreamedSource, 0, 20 * kFifoWaitMs}, paths.fifo());
  writer.join();
  EXPECT_EQ(name_of(status), "Opened");
}

// ---- lines ----------------------------------------------------------------------------------

struct Line {
  std::string text;
  bool passed_over;
  bool operator==(const Line&) const = default;
};

struct LinesCase {
  const char* label;
  std::string content;
  std::size_t capacity;
  std::vector<Line> lines;  // a passed-over line's text is not compared
  bool ends_with_newline;
};

const std::string kZeroBlock(8192, '\0');

const LinesCase kLinesCases[] = {
    {"NulLineHidesNotTheNext",
     "a\nx" + std::string(1, '\0') + "y\n@revoked k\nb\n",
     64,
     {{"a\n", false}, {"", true}, {"@revoked k\n", false}, {"b\n", false}},
     true},
    {"ZeroFilledBlockThenALine", kZeroBlock + "\nkey\n", 64, {{"", true}, {"key\n", false}}, true},
    {"ZeroFilledTailWithoutNewline",
     "key\n" + kZeroBlock,
     64,
     {{"key\n", false}, {"", true}},
     false},
    {"CrLfKeepsItsCarriageReturns", "a\r\nb\r\n", 64, {{"a\r\n", false}, {"b\r\n", false}}, true},
    {"TooLongThenShort",
     "0123456789abcdefghij\nshort\n",
     16,
     {{"", true}, {"short\n", false}},
     true},
    {"ExactFit", "0123456789abcd\n", 16, {{"0123456789abcd\n", false}}, true},
    {"LastLineWithoutNewline", "a\nb", 16, {{"a\n", false}, {"b", false}}, false},
    {"EmptyFile", "", 16, {}, true},
    {"EmptyLines", "\n\n", 16, {{"\n", false}, {"\n", false}}, true},
};

class TextLines : public testing::TestWithParam<LinesCase> {};

TEST_P(TextLines, AreMeasuredByTheirBytes) {
  const LinesCase& c = GetParam();
  TempDir dir;
  fixtures::write_file(dir.file("lines"), c.content);
  TextLineReader reader;
  ASSERT_EQ(reader.open(dir.file("lines").c_str(), kLimit * 4), TextFileOpen::Opened);
  std::vector<Line> got;
  std::vector<char> buffer(c.capacity);
  bool passed_over = false;
  while (reader.next(buffer.data(), buffer.size(), &passed_over)) {
    got.push_back({passed_over ? "" : std::string(buffer.data()), passed_over});
    ASSERT_LE(got.size(), c.lines.size() + 1) << "more lines than the file has";
  }
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(got, c.lines);
  EXPECT_EQ(reader.ends_with_newline(), c.ends_with_newline);
}

INSTANTIATE_TEST_SUITE_P(Contents, TextLines, testing::ValuesIn(kLinesCases),
                         [](const testing::TestParamInfo<LinesCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(TextLines, OnlyBoundedRegularFilesOpen) {
  HostilePaths paths;
  const std::pair<Kind, TextFileOpen> cases[] = {
      {Kind::Missing, TextFileOpen::Missing},      {Kind::Folder, TextFileOpen::Unreadable},
      {Kind::Fifo, TextFileOpen::Unreadable},      {Kind::Device, TextFileOpen::Unreadable},
      {Kind::Oversized, TextFileOpen::Unreadable}, {Kind::Regular, TextFileOpen::Opened},
  };
  for (const auto& [kind, expected] : cases) {
    SCOPED_TRACE(paths.path(kind));
    auto opened = std::async(std::launch::async, [&, kind = kind] {
      TextLineReader reader;
      return reader.open(paths.path(kind).c_str(), kLimit);
    });
    if (opened.wait_for(kGuard) != std::future_status::ready) {
      ADD_FAILURE() << "the open still waited after " << kGuard.count() << " s";
      FifoRelease release(paths.fifo());
      opened.wait();
    }
    EXPECT_EQ(opened.get(), expected);
  }
}

// A file that grows past the limit after the open stops the reading as a failure, rather than
// being read on without end.
TEST(TextLines, AFileGrowingPastTheLimitFails) {
  TempDir dir;
  const std::string path = dir.file("growing");
  fixtures::write_file(path, "0123456\n");
  TextLineReader reader;
  ASSERT_EQ(reader.open(path.c_str(), 8), TextFileOpen::Opened);
  fixtures::write_file(path, "0123456\nmore\n");
  char line[64];
  bool passed_over = false;
  EXPECT_TRUE(reader.next(line, sizeof line, &passed_over));
  EXPECT_FALSE(reader.next(line, sizeof line, &passed_over));
  EXPECT_TRUE(reader.failed());
}

}  // namespace
