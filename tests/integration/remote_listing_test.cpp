// Remote listing, stat and realpath against a real OpenSSH server. sshd runs as this user, so the
// remote paths of a fixture folder are its local paths and the file system is the reference.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "fs_support.h"
#include "sftpclient.h"

namespace {

using namespace fs_support;

// Describes a link itself, as a listing entry does, whereas stat_of follows it, as
// sftp_client_stat does. A failed call marks the test as failed but still returns the zeroed
// struct, so the caller's comparisons run on.
struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Fails for a link whose target is missing, so the dangling link can be checked with lstat_of but
// not with this.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sorts by name and lets a later duplicate replace an earlier one, so checks of order and entry
// count have to use the listing array itself.
std::map<std::string, json> by_name(const json& listing) {
  std::map<std::string, json> entries;
  for (const json& entry : listing) entries[entry["name"]] = entry;
  return entries;
}

// Tests call make_tree themselves instead of getting it from SetUp, because the tests of an empty
// folder and of an overflowing one depend on exactly what the folder holds.
class RemoteListing : public ConnectedSshd {
 protected:
  // Files, folders and the three kinds of link, with modes set explicitly.
  void make_tree() {
    make_file(path("plain.txt"), "twelve bytes", 0644);
    // With no permission bits the file cannot be read by an ordinary user, yet it can still be
    // listed and described, since that needs access to the folder, not to the file.
    make_file(path("locked"), "", 0);
    make_dir(path("sub"), 0755);
    // The leading 1 is the sticky bit. The mode text has no sign for it: the tests expect plain
    // "drwxrwxrwx".
    make_dir(path("open"), 01777);
    ASSERT_EQ(::symlink(path("sub").c_str(), path("link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(path("plain.txt").c_str(), path("link-to-file").c_str()), 0);
    // symlink() does not check its target, so this succeeds although "nowhere" is never made.
    // Listing the link works, while stat on it fails.
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  }
};

TEST_F(RemoteListing, DescribesEveryEntryButDotAsTheServerSeesIt) {
  make_tree();
  // Each name strains the JSON text differently: a quote, a backslash, a tab with its short
  // escape, control bytes without one, and UTF-8 sequences of two and four bytes.
  const std::vector<std::string> odd_names = {"say \"hi\"", "back\\slash", "tab\there",
                                              "bell\x07\x1b", "caf\xc3\xa9 \xf0\x9f\x98\x80"};
  for (const std::string& name : odd_names) make_file(path(name), name, 0600);

  const json listing = json::parse(sftp_client_list_dir(dir_.path().c_str()));
  EXPECT_STREQ(sftp_client_last_error(), "");
  const std::vector<std::string> on_disk = readdir_order(dir_.path());
  ASSERT_EQ(listing.size(), on_disk.size() - 1);  // all but "."
  const auto entries = by_name(listing);
  EXPECT_EQ(entries.count("."), 0u);
  // Has to be an ASSERT: at("..") on the next line would throw if the entry were absent.
  ASSERT_EQ(entries.count(".."), 1u);
  EXPECT_TRUE(entries.at("..")["is_dir"].get<bool>());

  // Server order is readdir order.
  std::vector<std::string> expected_order;
  for (const std::string& name : on_disk)
    if (name != ".") expected_order.push_back(name);
  std::vector<std::string> listed_order;
  for (const json& entry : listing) listed_order.push_back(entry["name"]);
  EXPECT_EQ(listed_order, expected_order);

  // A listing describes links themselves, as the server sends them.
  for (const std::string& name : listed_order)
    expect_values(entries.at(name), lstat_of(path(name)));
  // Spelled out by hand, so the mode text is checked against literals as well as against lstat.
  // The first character is the type: "-" for a file, "d" for a folder, "l" for a link.
  const std::map<std::string, std::string> modes = {
      {"plain.txt", "-rw-r--r--"},    {"locked", "----------"},
      {"sub", "drwxr-xr-x"},          {"open", "drwxrwxrwx"},
      {"link-to-dir", "lrwxrwxrwx"},  {"link-to-file", "lrwxrwxrwx"},
      {"dangling", "lrwxrwxrwx"},     {"say \"hi\"", "-rw-------"},
      {"back\\slash", "-rw-------"},  {"tab\there", "-rw-------"},
      {"bell\x07\x1b", "-rw-------"}, {"caf\xc3\xa9 \xf0\x9f\x98\x80", "-rw-------"},
  };
  for (const auto& [name, mode] : modes) {
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_EQ(entries.at(name)["mode"], mode) << name;
  }
  // False because the entry describes the link. StatFollowsLinksAndNamesTheWholePath gets a
  // folder's mode through the same link.
  EXPECT_FALSE(entries.at("link-to-dir")["is_dir"].get<bool>());
  EXPECT_EQ(entries.at("plain.txt")["size"], 12);

  const std::string line =
      "LIST " + dir_.path() + " (" + std::to_string(listing.size()) + " entries)";
  EXPECT_EQ(log_lines(), json::array({line}));
}

// "." is dropped and ".." stays, so the smallest listing of an opened folder has one entry. The
// log line keeps the plural: "(1 entries)".
TEST_F(RemoteListing, FolderHoldingNothingListsOnlyDotDot) {
  const json listing = json::parse(sftp_client_list_dir(dir_.path().c_str()));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["name"], "..");
  EXPECT_EQ(log_lines(), json::array({"LIST " + dir_.path() + " (1 entries)"}));
}

TEST_F(RemoteListing, MissingOrEmptyPathListsTheHomeFolderAsDot) {
  const std::string home = sftp_client_realpath(nullptr);
  ASSERT_FALSE(home.empty());
  std::vector<std::string> home_names;
  for (const json& entry : json::parse(sftp_client_list_dir(home.c_str())))
    home_names.push_back(entry["name"]);
  // Listing the home folder by its full path has just logged a line, which would break the exact
  // comparison at the end.
  sftp_client_clear_log();

  // The cast gives both elements the type const char*; a bare nullptr beside "" would leave the
  // loop's list without a single type.
  for (const char* dot : {static_cast<const char*>(nullptr), ""}) {
    std::vector<std::string> names;
    for (const json& entry : json::parse(sftp_client_list_dir(dot))) names.push_back(entry["name"]);
    EXPECT_EQ(names, home_names);
  }
  // The log names the folder as ".", not as the home path it stands for.
  const std::string line = "LIST . (" + std::to_string(home_names.size()) + " entries)";
  EXPECT_EQ(log_lines(), json::array({line, line}));
}

// A missing path and a path to a regular file fail alike: same message, an empty array that still
// parses as JSON, and nothing logged.
TEST_F(RemoteListing, FolderThatCannotBeOpenedGivesEmptyArrayAndNoLogLine) {
  make_file(path("file"), "x", 0644);
  for (const std::string& target : {path("missing"), path("file")}) {
    EXPECT_STREQ(sftp_client_list_dir(target.c_str()), "[]");
    EXPECT_EQ(std::string(sftp_client_last_error()),
              "cannot open remote directory '" + target + "'");
  }
  EXPECT_TRUE(log_lines().empty());
}

// Length of json_escape's output for the names this test makes: ASCII and control bytes only,
// well under the 2048-byte scratch capacity.
std::size_t escaped_length(const std::string& name) {
  std::size_t length = 0;
  for (unsigned char c : name) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
      length += 2;
    else if (c < 0x20)
      length += 6;
    else
      length += 1;
  }
  return length;
}

// Counts one JSON object, plus a comma unless it is the first; 4 or 5 is the length of true or
// false. A later empty file with a 1530-character escaped name, a ten-digit time and four-digit
// ids takes 1 + 62 + 1530 + 5 + 1 + 10 + 10 + 4 + 4 = 1627.
std::size_t element_length(bool first, std::size_t escaped, const struct stat& st) {
  constexpr std::size_t kFixedText = 62;  // keys, quotes, colons, commas and braces
  constexpr std::size_t kModeLength = 10;
  return (first ? 0 : 1) + kFixedText + escaped + (S_ISDIR(st.st_mode) ? 4 : 5) +
         std::to_string(static_cast<int64_t>(st.st_size)).size() +
         std::to_string(static_cast<int64_t>(st.st_mtime)).size() + kModeLength +
         std::to_string(st.st_uid).size() + std::to_string(st.st_gid).size();
}

TEST_F(RemoteListing, OverflowingFolderKeepsExactlyTheEntriesThatFitInServerOrder) {
  // 400 names of 255 control bytes (each escapes to six characters) need far more than the
  // result buffer; short names mixed among them can still fit after long ones are refused.
  constexpr int kLongNames = 400;
  constexpr int kShortNames = 60;
  constexpr std::size_t kNameMax = 255;
  // The 26 control bytes that need the six-character form. NUL is left out because no file name
  // can hold it, and \b, \t, \n, \f and \r because they escape to two characters.
  const std::string six_char_bytes =
      "\x01\x02\x03\x04\x05\x06\x07\x0b\x0e\x0f\x10\x11\x12"
      "\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";
  const std::size_t base = six_char_bytes.size();
  for (int i = 0; i < kLongNames; ++i) {
    std::string name(kNameMax, '\x01');
    // The first two bytes act as base-26 digits and keep the names distinct: i = 27 gives digits 1
    // and 1, i = 399 gives 9 and 15. That suffices for 676 names.
    name[0] = six_char_bytes[static_cast<std::size_t>(i) % base];
    name[1] = six_char_bytes[static_cast<std::size_t>(i) / base];
    const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  for (int i = 0; i < kShortNames; ++i) fixtures::write_file(path("s" + std::to_string(i)), "");

  // The admission rule, modelled independently: an element goes in only while the length so far,
  // its escaped name and a reserve of 160 stay within 524287 bytes; a refused one is skipped.
  constexpr std::size_t kLimit = 524287;
  // Covers all of an element but its name: at most 1 + 62 + 5 + 20 + 20 + 10 + 10 + 10 = 138
  // characters. An admitted element and the closing bracket therefore stay within the limit.
  constexpr std::size_t kReserve = 160;
  // The opening bracket.
  std::size_t length = 1;
  bool first = true;
  bool refused_earlier = false;
  bool admitted_after_refusal = false;
  std::vector<std::string> expected;
  int counted = 0;
  for (const std::string& name : readdir_order(dir_.path())) {
    if (name == ".") continue;
    // Counted before the admission check, because the log line reports refused entries too.
    ++counted;
    const std::size_t escaped = escaped_length(name);
    // A 1530-character name is admitted up to a length of 522597, a three-character one up to
    // 524124. In between, short names still go in after long ones are refused.
    if (length + escaped + kReserve <= kLimit) {
      length += element_length(first, escaped, lstat_of(path(name)));
      expected.push_back(name);
      admitted_after_refusal = admitted_after_refusal || refused_earlier;
    } else {
      refused_earlier = true;
    }
    // The first entry always fits, at most 1 + 1530 + 160, so from here on an element precedes and
    // a comma is due.
    first = false;
  }
  // Both conditions depend on the order readdir happens to give. Without them the test could pass
  // without reaching the skipping it is meant to check.
  ASSERT_TRUE(refused_earlier);
  ASSERT_TRUE(admitted_after_refusal) << "the fixture should interleave short and long names";

  const std::string text = sftp_client_list_dir(dir_.path().c_str());
  EXPECT_STREQ(sftp_client_last_error(), "");
  EXPECT_EQ(text.size(), length + 1);  // the model's length and the closing bracket
  EXPECT_LE(text.size(), kLimit);
  const json listing = json::parse(text);
  std::vector<std::string> names;
  for (const json& entry : listing) names.push_back(entry["name"]);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(counted, kLongNames + kShortNames + 1);  // with ".."
  EXPECT_EQ(log_lines(),
            json::array({"LIST " + dir_.path() + " (" + std::to_string(counted) + " entries)"}));
}

// The name returned is the path as passed, neither its last component nor the link's target, while
// the values are those of the target.
TEST_F(RemoteListing, StatFollowsLinksAndNamesTheWholePath) {
  make_tree();
  struct Case {
    std::string target;
    std::string described;  // what the link leads to
    const char* mode;
  };
  const Case cases[] = {
      {path("link-to-dir"), path("sub"), "drwxr-xr-x"},
      {path("link-to-file"), path("plain.txt"), "-rw-r--r--"},
      {path("open"), path("open"), "drwxrwxrwx"},
      {path("locked"), path("locked"), "----------"},
  };
  for (const Case& c : cases) {
    const json entry = json::parse(sftp_client_stat(c.target.c_str()));
    EXPECT_STREQ(sftp_client_last_error(), "");
    EXPECT_EQ(entry["name"], c.target);
    EXPECT_EQ(entry["mode"], c.mode) << c.target;
    expect_values(entry, stat_of(c.described));
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(RemoteListing, StatFailuresGiveEmptyObject) {
  make_tree();
  struct Case {
    const char* target;
    std::string message;
  };
  // Case::target is a bare pointer, so these strings need names that outlive the table; a
  // temporary from path() would be gone before the loop.
  const std::string dangling = path("dangling");
  const std::string missing = path("missing");
  const Case cases[] = {
      {nullptr, "path is required"},
      {"", "path is required"},
      {dangling.c_str(), "cannot stat '" + dangling + "'"},
      {missing.c_str(), "cannot stat '" + missing + "'"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(sftp_client_stat(c.target), "{}");
    EXPECT_EQ(std::string(sftp_client_last_error()), c.message);
  }
  // A later success clears the message; the failures left no log line.
  EXPECT_NE(std::string(sftp_client_stat(dir_.path().c_str())), "{}");
  EXPECT_STREQ(sftp_client_last_error(), "");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(RemoteListing, RealpathCanonicalisesAndDefaultsToHome) {
  make_dir(path("sub"), 0755);
  // canonical() also resolves links in the path of the temporary folder, which comparing with
  // path("sub") itself would not allow for.
  const std::string canonical = std::filesystem::canonical(path("sub")).string();
  EXPECT_EQ(std::string(sftp_client_realpath((path("sub") + "/../sub/./").c_str())), canonical);

  const std::string home = json::parse(sftp_client_session_info())["home"];
  EXPECT_EQ(std::string(sftp_client_realpath(nullptr)), home);
  EXPECT_EQ(std::string(sftp_client_realpath("")), home);
  EXPECT_STREQ(sftp_client_last_error(), "");
  EXPECT_TRUE(log_lines().empty());
}

// The canonical path is offered 1023 bytes: 1022 characters come back, 1023 are a failure, and a
// failure never shows an earlier result.
TEST_F(RemoteListing, RealpathOfTheLongestPathsAndFailures) {
  std::string deep = dir_.path();
  constexpr std::size_t kComponent = 200;
  // One component may not exceed 255 bytes on common file systems, so the length is built from
  // four folders of 200, adding 804 with their slashes.
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(kComponent, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  // Leaves room for one more slash. With a 20-character fixture path, deep has 824 characters and
  // last is 197. The fixture path must stay below 217 characters, or this unsigned subtraction
  // leaves no valid name length.
  const std::size_t last = 1022 - deep.size() - 1;
  const std::string fits = deep + "/" + std::string(last, 'y');
  const std::string too_long = deep + "/" + std::string(last + 1, 'z');
  ASSERT_EQ(fits.size(), 1022u);
  ASSERT_EQ(::mkdir(fits.c_str(), 0755), 0);
  // The folder really exists, so the failure below comes from the length of its path and not from
  // a missing target.
  ASSERT_EQ(::mkdir(too_long.c_str(), 0755), 0);

  EXPECT_EQ(std::string(sftp_client_realpath(fits.c_str())), fits);
  make_file(path("file"), "x", 0644);
  const std::string under_file = path("file") + "/below";
  // The long path's full message would be 16 + 1023 + 1 = 1040 characters, so its end and closing
  // quote are lost. The shorter message for under_file passes through substr whole.
  constexpr std::size_t kMessageMax = 511;
  for (const std::string& target : {too_long, under_file}) {
    EXPECT_STREQ(sftp_client_realpath(target.c_str()), "") << target.size();
    // The long path's message is cut to what the error buffer holds.
    EXPECT_EQ(std::string(sftp_client_last_error()),
              ("cannot resolve '" + target + "'").substr(0, kMessageMax));
  }
  EXPECT_TRUE(log_lines().empty());
}

// Both a null and an empty path resolve ".", but a failure names what the caller passed.
TEST(RemoteRealpathRefused, FailureNamesDotForNullAndTheEmptyTextForEmpty) {
  fixtures::ScriptServer server(fixtures::ScriptMode::NoRealpath);
  const json config = fixtures::ConfigJson::script_password_config(server);
  ASSERT_EQ(sftp_client_connect(config.dump().c_str()), 0) << sftp_client_last_error();
  // Drops whatever connecting logged, so the empty log at the end speaks for the two failed calls
  // alone.
  sftp_client_clear_log();
  EXPECT_STREQ(sftp_client_realpath(nullptr), "");
  EXPECT_STREQ(sftp_client_last_error(), "cannot resolve '.'");
  EXPECT_STREQ(sftp_client_realpath(""), "");
  EXPECT_STREQ(sftp_client_last_error(), "cannot resolve ''");
  EXPECT_STREQ(sftp_client_get_log(), "[]");
  sftp_client_disconnect();
}

// The connection is checked before the arguments, so a null path also reports "not connected". The
// folder exists locally, so its path cannot be the cause of the failures.
TEST(RemoteLookupDisconnected, EveryViewReportsNotConnected) {
  // Whatever ran before in this process, the views start without a session or log lines.
  sftp_client_disconnect();
  sftp_client_clear_log();
  fixtures::TempDir dir;
  EXPECT_STREQ(sftp_client_list_dir(dir.path().c_str()), "[]");
  EXPECT_STREQ(sftp_client_last_error(), "not connected");
  EXPECT_STREQ(sftp_client_list_dir(nullptr), "[]");
  EXPECT_STREQ(sftp_client_last_error(), "not connected");
  EXPECT_STREQ(sftp_client_stat(nullptr), "{}");  // before "path is required"
  EXPECT_STREQ(sftp_client_last_error(), "not connected");
  EXPECT_STREQ(sftp_client_stat(dir.path().c_str()), "{}");
  EXPECT_STREQ(sftp_client_last_error(), "not connected");
  EXPECT_STREQ(sftp_client_realpath(nullptr), "");
  EXPECT_STREQ(sftp_client_last_error(), "not connected");
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

}  // namespace
