// Listings in pages ("list_pages": true): a folder larger than one result buffer comes in pages
// that hold every entry exactly once, each page's log line counting that page, an empty page
// ending it; any other remote call, or another path, starts the listing afresh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"
#include "tree_support.h"

namespace {

using namespace transfer_support;
using fixtures::SshdServer;
using fixtures::TempDir;

constexpr int kEntries = 4000;
constexpr std::size_t kNameLength = 240;  // about 400 bytes an entry: several pages

std::string entry_name(int i) {
  std::string name = std::to_string(i) + "-";
  return name + std::string(kNameLength - name.size(), 'n');
}

class ListingPages : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kEntries; ++i) fixtures::write_file(dir_.file(entry_name(i)), "");
    ASSERT_EQ(::mkdir(other_.file("only").c_str(), 0755), 0);
    ASSERT_EQ(library_support::connect(tree_support::tree_config(server_, {{"list_pages", true}})),
              0)
        << last_error();
    sftp_client_clear_log();
  }
  void TearDown() override { sftp_client_disconnect(); }

  static json page(const std::string& path) {
    return json::parse(sftp_client_list_dir(path.c_str()));
  }
  // The names of a page: the rest of ".." (the shared /tmp) may change between two listings.
  static std::vector<std::string> names(const json& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry["name"]);
    return out;
  }

  SshdServer server_{plain_shell()};
  TempDir dir_;
  TempDir other_;
};

TEST_F(ListingPages, EveryEntryExactlyOnceAndAnEmptyPageEnds) {
  std::map<std::string, int> seen;
  std::vector<std::size_t> sizes;
  for (int call = 0; call < 50; ++call) {
    const json entries = page(dir_.path());
    ASSERT_EQ(last_error(), "");
    sizes.push_back(entries.size());
    if (entries.empty()) break;
    for (const auto& entry : entries) ++seen[entry["name"].get<std::string>()];
  }
  ASSERT_GE(sizes.size(), 4u) << "more than two pages with entries, and the empty one";
  EXPECT_EQ(sizes.back(), 0u);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kEntries) + 1);  // and ".."
  EXPECT_EQ(seen[".."], 1);
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(seen[entry_name(i)], 1) << i;
  const json lines = log_lines();
  ASSERT_EQ(lines.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(lines[i], "LIST " + dir_.path() + " (" + std::to_string(sizes[i]) + " entries)");
  }
  // After the empty page, the listing starts again.
  EXPECT_EQ(page(dir_.path()).size(), sizes.front());
}

TEST_F(ListingPages, AnyOtherCallOrPathStartsAfresh) {
  const json first = page(dir_.path());
  ASSERT_FALSE(first.empty());
  const json second = page(dir_.path());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second.front()["name"], first.front()["name"]);
  // Another remote call in between: the next listing is the first page again.
  EXPECT_NE(std::string(sftp_client_realpath(dir_.path().c_str())), "");
  EXPECT_EQ(names(page(dir_.path())), names(first));
  // Another path in between: likewise; and that path's own listing ends after its one page.
  const json only = page(other_.path());
  ASSERT_EQ(only.size(), 2u) << only.dump();  // "only" and ".."
  EXPECT_EQ(names(page(dir_.path())), names(first));
  EXPECT_EQ(names(page(other_.path())), names(only));
  EXPECT_EQ(page(other_.path()), json::array());
}

TEST(ListingWithoutPages, AFolderTooLargeStillComesInOneArray) {
  SshdServer server(plain_shell());
  TempDir dir;
  for (int i = 0; i < kEntries; ++i) fixtures::write_file(dir.file(entry_name(i)), "");
  ASSERT_EQ(connect_to(server), 0) << last_error();
  sftp_client_clear_log();
  const json first = json::parse(sftp_client_list_dir(dir.path().c_str()));
  EXPECT_LT(first.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(json::parse(sftp_client_list_dir(dir.path().c_str())).size(), first.size());
  const json lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "LIST " + dir.path() + " (" + std::to_string(kEntries + 1) + " entries)");
  sftp_client_disconnect();
}

}  // namespace
