// The file-entry object: its mode string, and the room bound that lets a listing admit an entry
// by its escaped name alone and still always close the array.
#include "core/file_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/capacities.h"
#include "core/json.h"

namespace tarnwick {
namespace {

struct ModeCase {
  uint64_t permissions;
  const char* expected;
  bool is_dir;
};

TEST(ModeString, TypeAndPermissionTable) {
  const ModeCase cases[] = {
      {0040755, "drwxr-xr-x", true},  {0041777, "drwxrwxrwx", true},  // sticky bit is not shown
      {0100000, "----------", false},  // regular file, no permissions
      {0100644, "-rw-r--r--", false}, {0104755, "-rwxr-xr-x", false},  // set-user-id not shown
      {0102710, "-rwx--x---", false},                                  // set-group-id not shown
      {0120777, "lrwxrwxrwx", false}, {0020620, "-rw--w----", false},  // character device
      {0060660, "-rw-rw----", false},                                  // block device
      {0010600, "-rw-------", false},                                  // FIFO
      {0140755, "-rwxr-xr-x", false},  // socket: 0xC000 lacks the 0x2000 bit of a link
      {0, "----------", false},        // a server that sent no permissions
      {0000421, "-r---w---x", false},  // each bit lands in its own column
      {0000124, "---x-w-r--", false},
  };
  for (const ModeCase& c : cases) {
    char mode[kModeStringCapacity];
    mode_string(c.permissions, mode);
    EXPECT_STREQ(mode, c.expected) << std::oct << c.permissions;
    EXPECT_EQ(is_directory(c.permissions), c.is_dir) << std::oct << c.permissions;
  }
}

// Values that make every number as wide as it can be, and "false" rather than "true".
constexpr FileEntryValues kWidest{
    0100777, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
    std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max()};

std::vector<char>& result_buffer() {
  static std::vector<char> buffer(kJsonCapacity, '\0');
  return buffer;
}

TEST(FileEntryElement, RemainderBesidesNameStaysWithinReserve) {
  char* buffer = result_buffer().data();
  JsonArrayBuilder array(buffer);
  append_file_entry(array, "a", kWidest);
  const std::size_t first_length = std::strlen(buffer) - 1;  // less "["
  append_file_entry(array, "b", kWidest);
  const std::size_t second_length = std::strlen(buffer) - 1 - first_length;  // with its ","
  // An element beyond its name: separator, fixed text, "false", mode, four numbers.
  EXPECT_LE(second_length - 1, 158u);
  EXPECT_LT(second_length - 1, kFileEntryReserve);
  array.close();
  const auto parsed = nlohmann::json::parse(buffer);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1]["size"].get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parsed[1]["uid"].get<uint64_t>(), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(parsed[1]["is_dir"], false);
  EXPECT_EQ(parsed[1]["mode"], "-rwxrwxrwx");
}

// Fills the array with long names until one is refused, then probes the exact admission edge:
// an entry needing one byte more than the room is left out, one that needs exactly the room is
// written whole, and the array still closes as valid JSON.
TEST(FileEntryElement, AdmitsUpToTheLimitAndAlwaysCloses) {
  char* buffer = result_buffer().data();
  JsonArrayBuilder array(buffer);
  const std::string long_name(2000, 'x');
  std::size_t written = 0;
  constexpr std::size_t kMaxFill = kJsonCapacity / 2000 + 1;
  for (std::size_t i = 0; i < kMaxFill; ++i) {
    const std::size_t before = std::strlen(buffer);
    append_file_entry(array, long_name.c_str(), kWidest);
    if (std::strlen(buffer) == before) break;
    ++written;
  }
  const long long signed_room = static_cast<long long>(kArrayLimit) -
                                static_cast<long long>(std::strlen(buffer) + kFileEntryReserve);
  // The refused 2000-byte name leaves less room than it needs, yet enough to probe the edge.
  ASSERT_GE(signed_room, 1);
  ASSERT_LT(signed_room, 2000);
  const auto room = static_cast<std::size_t>(signed_room);

  const std::string too_long(room + 1, 'y');
  const std::size_t before_refusal = std::strlen(buffer);
  append_file_entry(array, too_long.c_str(), kWidest);
  EXPECT_EQ(std::strlen(buffer), before_refusal);

  const std::string exact(room, 'z');
  append_file_entry(array, exact.c_str(), kWidest);
  EXPECT_GT(std::strlen(buffer), before_refusal + room);
  array.close();
  ASSERT_LE(std::strlen(buffer), kArrayLimit);

  const auto parsed = nlohmann::json::parse(buffer);
  ASSERT_EQ(parsed.size(), written + 1);
  EXPECT_EQ(parsed.back()["name"], exact);
  EXPECT_EQ(parsed.back()["gid"].get<uint64_t>(), std::numeric_limits<uint32_t>::max());
}

TEST(FileEntryObject, WholeNameEscapedWithoutSeparator) {
  std::vector<char> buffer(kJsonCapacity, '\0');
  write_file_entry_object(buffer.data(), "/srv/a \"b\"\\c",
                          FileEntryValues{0040700, 4096, 1700000000, 1000, 100});
  EXPECT_STREQ(buffer.data(),
               "{\"name\":\"/srv/a \\\"b\\\"\\\\c\",\"is_dir\":true,\"size\":4096,"
               "\"mtime\":1700000000,\"mode\":\"drwx------\",\"uid\":1000,\"gid\":100}");
}

}  // namespace
}  // namespace tarnwick
