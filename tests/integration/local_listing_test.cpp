// Listing local folders: the same file entries as a remote listing, links followed, no session.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "fs_support.h"
#include "sftpclient.h"

namespace {

using fs_support::make_dir;
using fs_support::make_file;
using fs_support::readdir_order;
using nlohmann::json;

// Lists real folders with sftp_client_list_local and checks the parsed JSON against an independent
// reading of the same folder: names and their order from readdir_order, values from stat. A
// listing keeps the folder's own order and includes "..", but leaves out "." and names whose
// status cannot be read. A folder that cannot be opened gives an empty array, so the tests also
// read sftp_client_last_error, which tells that case from success.
std::vector<std::string> names_of(const json& listing) {
  std::vector<std::string> names;
  for (const json& entry : listing) names.push_back(entry["name"]);
  return names;
}

// The names a listing should show: all but "." and those whose status cannot be read.
std::vector<std::string> describable(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : readdir_order(folder)) {
    struct stat st {};
    // stat follows links, so a dangling link fails here and is dropped, just as the listing drops
    // it.
    if (name != "." && ::stat((folder + "/" + name).c_str(), &st) == 0) names.push_back(name);
  }
  return names;
}

// A failed ASSERT leaves only this helper, so the calling loop goes on to the next entry.
void expect_values(const json& entry, const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  fs_support::expect_values(entry, st);
}

TEST(LocalListing, FollowsLinksSkipsDotAndDropsWhatCannotBeDescribed) {
  fixtures::TempDir dir;
  make_file(dir.file("plain.txt"), "twelve bytes", 0644);
  // Mode 0 forbids reading the file but not asking for its status, so it must still be listed.
  make_file(dir.file("locked"), "", 0);
  make_dir(dir.file("sub"), 0755);
  // The sticky bit has no place in the expected mode text below, which is plain "drwxrwxrwx".
  make_dir(dir.file("open"), 01777);
  ASSERT_EQ(::symlink(dir.file("sub").c_str(), dir.file("link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("plain.txt").c_str(), dir.file("link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  // Quotes, backslashes and control characters must be escaped in JSON, and the last name is
  // multi-byte UTF-8. Each name must come back from the parser byte for byte.
  const std::vector<std::string> odd_names = {"say \"hi\"", "back\\slash", "new\nline",
                                              "esc\x1b\x01", "caf\xc3\xa9 \xf0\x9f\x98\x80"};
  for (const std::string& name : odd_names) make_file(dir.file(name), name, 0600);
  // Modified before 1970.
  make_file(dir.file("ancient"), "", 0644);
  // One day before the epoch, so the time has to travel as a signed number.
  const timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("ancient").c_str(), times, 0), 0);

  const json listing = json::parse(sftp_client_list_local(dir.path().c_str()));
  EXPECT_STREQ(sftp_client_last_error(), "");

  std::vector<std::string> expected;
  for (const std::string& name : readdir_order(dir.path()))
    if (name != "." && name != "dangling") expected.push_back(name);
  // Comparing vectors also checks the order and would show a repeated name.
  EXPECT_EQ(names_of(listing), expected);

  std::map<std::string, json> entries;
  for (const json& entry : listing) entries[entry["name"]] = entry;
  for (const auto& [name, entry] : entries) expect_values(entry, dir.file(name));
  const std::map<std::string, std::string> modes = {
      {"plain.txt", "-rw-r--r--"},   {"locked", "----------"},
      {"sub", "drwxr-xr-x"},         {"open", "drwxrwxrwx"},
      {"link-to-dir", "drwxr-xr-x"}, {"link-to-file", "-rw-r--r--"},
      {"say \"hi\"", "-rw-------"},  {"back\\slash", "-rw-------"},
      {"new\nline", "-rw-------"},   {"esc\x1b\x01", "-rw-------"},
      {"ancient", "-rw-r--r--"},     {"caf\xc3\xa9 \xf0\x9f\x98\x80", "-rw-------"},
  };
  for (const auto& [name, mode] : modes) {
    // Stops before at(), which would throw for a missing name.
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_EQ(entries.at(name)["mode"], mode) << name;
  }
  // The entry describes the link's target; described as a link, it would not be a directory.
  EXPECT_TRUE(entries.at("link-to-dir")["is_dir"].get<bool>());
  EXPECT_TRUE(entries.at("..")["is_dir"].get<bool>());
  EXPECT_EQ(entries.at("ancient")["mtime"], -86400);
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

TEST(LocalListing, MissingOrEmptyPathListsTheRoot) {
  const std::vector<std::string> expected = describable("/");
  // Guards the comparison below: an empty expectation would match an empty listing.
  ASSERT_FALSE(expected.empty());
  // The cast gives both elements one type, without which the braced list could not be deduced.
  for (const char* root : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(names_of(json::parse(sftp_client_list_local(root))), expected);
    EXPECT_STREQ(sftp_client_last_error(), "");
  }
}

TEST(LocalListing, FolderThatCannotBeOpenedGivesEmptyArray) {
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("file"), "x");
  // One target does not exist and the other is no directory; both give the same message.
  for (const std::string& target : {dir.file("missing"), dir.file("file")}) {
    EXPECT_STREQ(sftp_client_list_local(target.c_str()), "[]");
    EXPECT_EQ(std::string(sftp_client_last_error()), "cannot list local folder '" + target + "'");
  }
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

// The joined "folder/name" has room for 1023 characters. A longer one is not cut and stat'ed,
// since the cut text can name another file: here a name one byte longer than the one that just
// fits would otherwise be described as that shorter file.
TEST(LocalListing, EntryWhoseJoinedPathDoesNotFitIsLeftOut) {
  fixtures::TempDir dir;
  constexpr std::size_t kJoinedMax = 1023;
  constexpr std::size_t kFolderLength = 900;
  std::string folder = dir.path();
  // Long paths need several levels, as a single name is limited in length. Each round adds 201
  // characters: a start of 20 grows to 221, 422, 623 and 824, then stops because 824 + 201 is not
  // below 900.
  for (char letter = 'a'; folder.size() + 1 + 200 < kFolderLength; ++letter) {
    folder += "/" + std::string(200, letter);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  // Fills up to exactly 900: from 824 this adds a slash and 75 letters.
  folder += "/" + std::string(kFolderLength - folder.size() - 1, 'f');
  ASSERT_EQ(folder.size(), kFolderLength);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

  // 1023 - 900 - 1 = 122 letters, so the joined path is exactly 1023 characters; too_long makes it
  // 1024.
  const std::string fits(kJoinedMax - kFolderLength - 1, 'n');
  const std::string too_long = fits + "x";
  fixtures::write_file(folder + "/" + fits, "short");
  fixtures::write_file(folder + "/" + too_long, "a longer file that is not shown");
  ASSERT_EQ((folder + "/" + fits).size(), kJoinedMax);

  const json listing = json::parse(sftp_client_list_local(folder.c_str()));
  EXPECT_STREQ(sftp_client_last_error(), "");
  std::map<std::string, json> entries;
  for (const json& entry : listing) entries[entry["name"]] = entry;
  // The two are ".." and the name that fits.
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.count(".."), 1u);
  ASSERT_EQ(entries.count(fits), 1u);
  // The size of "short"; the other file is longer, so the two cannot be confused.
  EXPECT_EQ(entries.at(fits)["size"], 5);
  EXPECT_EQ(entries.count(too_long), 0u);
}

}  // namespace
