// Names from a server and paths into a local tree: a listed name is used only as one safe
// component, and a link already in the destination is never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "fixtures/servers.h"
#include "transfer/tree_names.h"

namespace {

using tarnwick::is_safe_listing_name;
using tarnwick::local_destination_stays_inside;
using tarnwick::NameRules;

struct NameCase {
  std::string_view name;
  bool posix;
  bool windows;
};

using namespace std::string_view_literals;

const NameCase kNames[] = {
    {"plain.txt", true, true},     {"..hidden", true, true},
    {"...", true, false},  // Windows drops the trailing dots
    {".profile", true, true},      {"", false, false},
    {".", false, false},           {"..", false, false},
    {"../x", false, false},        {"/etc/x", false, false},
    {"a/b", false, false},         {"x/", false, false},
    {"nul\0byte"sv, false, false}, {"\0"sv, false, false},
    {"line\nbreak", true, false},  {"back\\slash", true, false},
    {"..\\x", true, false},        {"C:", true, false},
    {"a:stream", true, false},     {"CON", true, false},
    {"con.txt", true, false},      {"Com1", true, false},
    {"LPT9.log", true, false},     {"NUL .txt", true, false},
    {"COM10", true, true},         {"console", true, true},
    {"trailing ", true, false},    {"what?", true, false},
    {"caf\xc3\xa9", true, true},
};

class ListingName : public testing::TestWithParam<NameCase> {};

TEST_P(ListingName, AcceptedOnlyAsOneSafeComponent) {
  const NameCase& c = GetParam();
  EXPECT_EQ(is_safe_listing_name(c.name, NameRules::Posix), c.posix);
  EXPECT_EQ(is_safe_listing_name(c.name, NameRules::Windows), c.windows);
}

INSTANTIATE_TEST_SUITE_P(Table, ListingName, testing::ValuesIn(kNames));

// A tree top holding a folder, a file, a link to a folder outside, a link to a file outside and
// a dangling link.
class LocalDestination : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(top_.file("sub").c_str(), 0755), 0);
    fixtures::write_file(top_.file("sub/file"), "x");
    ASSERT_EQ(symlink(outside_.path().c_str(), top_.file("out").c_str()), 0);
    ASSERT_EQ(symlink(outside_.file("victim").c_str(), top_.file("sub/victim").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent-target", top_.file("dangling").c_str()), 0);
  }
  fixtures::TempDir top_;
  fixtures::TempDir outside_;
};

TEST_F(LocalDestination, NoWriteThroughALinkOrAnUnsafeComponent) {
  const struct {
    const char* relative;
    bool inside;
  } cases[] = {
      {"new", true},         {"sub", true},    {"sub/file", true},     {"sub/new/deeper", true},
      {"out", false},        {"out/x", false}, {"sub/victim", false},  {"dangling", false},
      {"sub/file/x", false}, {"../x", false},  {"sub/../../x", false}, {"", false},
      {"a//b", false},       {"sub/.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_destination_stays_inside(top_.path(), c.relative), c.inside) << c.relative;
  }
}

}  // namespace
