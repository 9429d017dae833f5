// Whole folders, globs and several sources in one transfer, against a throwaway sshd (which
// serves this machine's own file system, so the remote side is a local temporary folder too).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/servers.h"

namespace {

using cli_test::CliResult;
using cli_test::concat;
using cli_test::kErrorPrefix;
using cli_test::key_login;
using cli_test::lines_of;
using cli_test::run_cli;
using fixtures::SshdServer;
using fixtures::TempDir;
namespace fs = std::filesystem;

// Paths come back relative to folder and sorted, because the iterator's order is unspecified and
// one test compares with a literal list. By default the iterator does not descend into links to
// folders, so such a link counts as one entry.
std::vector<std::string> entries_below(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nested folders, an empty one, a link to a file and names a shell would trip over.
void make_tree(const std::string& root) {
  // Leaves six plain files, four folders and two links, twelve entries in all. The round trip test
  // counts on them, so a new entry here can change the 10 files and 4 extra entries it expects.
  fs::create_directories(root + "/a/b/c");
  fs::create_directories(root + "/empty");
  fixtures::write_file(root + "/top.txt", "top");
  fixtures::write_file(root + "/a/b/c/deep.bin", std::string(70000, '\x7f'));
  fixtures::write_file(root + "/a/with space & 'quote'", "odd");
  fixtures::write_file(root + "/a/-dash", "dash");
  // The first escape ends at the n, which is no hex digit; a letter from a to f in that place
  // would be read as part of it.
  fixtures::write_file(root + "/a/b/\xc3\xbcnicode \xe2\x82\xac", "utf-8");
  fixtures::write_file(root + "/a/b/empty-file", "");
  // A relative target is resolved from the folder that holds the link, so both links stay inside
  // the tree wherever root is.
  fs::create_symlink("a/b/c/deep.bin", root + "/link-to-file");
  fs::create_directory_symlink("a/b", root + "/link-to-folder");
}

// Each test gets its own server and three folders. As the server shares this file system, tests
// prepare and inspect remote paths with plain local calls, without the program under test, and a
// download can take source as its remote side.
class CliTree : public testing::Test {
 protected:
  SshdServer server;
  TempDir source, remote, back;
};

// Up to the server and back again; "diff -r" compares every file (following the links).
TEST_F(CliTree, RecursiveRoundTripKeepsEveryFileAndFolder) {
  make_tree(source.file("tree"));
  // One run carries both commands, parted by "--". The download reads the folder that the upload
  // has just made, so it depends on their order.
  const CliResult r =
      run_cli({concat(key_login(server), {"upload", "-r", source.file("tree"), remote.path(), "--",
                                          "download", "-r", remote.file("tree"), back.path()})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fixtures::CommandResult diff =
      fixtures::run_command({"diff", "-r", source.file("tree"), back.file("tree")});
  EXPECT_EQ(diff.exit_code, 0) << diff.output;
  EXPECT_TRUE(fs::is_directory(back.file("tree/empty")));
  EXPECT_TRUE(fs::is_directory(remote.file("tree/empty")));
  // Links were followed: the copies are plain files and folders.
  EXPECT_FALSE(fs::is_symlink(remote.file("tree/link-to-file")));
  EXPECT_TRUE(fs::is_directory(back.file("tree/link-to-folder/c")));
  // The followed folder link brings a/b's four entries along.
  EXPECT_EQ(entries_below(back.file("tree")).size(), entries_below(source.file("tree")).size() + 4);

  // One numbered line per file, and a summary per command.
  const std::regex numbered(R"(^\[(\d+)/(\d+)\] (up|down)loaded .+: .* in .*)");
  int numbered_lines = 0;
  std::vector<std::string> summaries;
  for (const std::string& line : lines_of(r.err)) {
    // regex_match has to cover the whole line, so a summary, which has no [n/m] in front, is not
    // counted here.
    if (std::regex_match(line, numbered)) ++numbered_lines;
    if (line.find(" files (") != std::string::npos) summaries.push_back(line);
  }
  // Ten files per command: the six plain ones, link-to-file, and the three found again through
  // link-to-folder.
  EXPECT_EQ(numbered_lines, 2 * 10) << r.err;
  // Stops the test on a wrong count, since the next lines index both elements.
  ASSERT_EQ(summaries.size(), 2u) << r.err;
  EXPECT_TRUE(summaries[0].starts_with("uploaded 10 files (")) << summaries[0];
  EXPECT_TRUE(summaries[1].starts_with("downloaded 10 files (")) << summaries[1];
}

// The link "up" inside tree/sub points to tree. When the walk reaches it, the folders above are
// tree and tree/sub, and "up" resolves to tree again, so it is left out in both directions.
TEST_F(CliTree, LinkBackIntoTheTreeIsNotFollowed) {
  fs::create_directories(source.file("tree/sub"));
  fixtures::write_file(source.file("tree/sub/f"), "f");
  fs::create_directory_symlink("..", source.file("tree/sub/up"));
  const CliResult r = run_cli(
      {concat(key_login(server), {"-q", "upload", "-r", source.file("tree"), remote.path(), "--",
                                  "download", "-r", source.file("tree"), back.path()})});
  // A skipped link is no failure: the exit code stays 0 and the rest of the tree is copied.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fixtures::read_file(remote.file("tree/sub/f")), "f");
  EXPECT_FALSE(fs::exists(remote.file("tree/sub/up")));
  EXPECT_EQ(fixtures::read_file(back.file("tree/sub/f")), "f");
  EXPECT_FALSE(fs::exists(back.file("tree/sub/up")));
  const std::string skipped = std::string(kErrorPrefix) + "skipped: '" +
                              source.file("tree/sub/up") +
                              "' leads back to a folder above it (a link loop)";
  const std::vector<std::string> lines = lines_of(r.err);
  // Both commands walk the same source path, the download through the server, so the identical
  // line is due twice, and -q does not silence it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), skipped), 2) << r.err;
}

// Without -r a folder is refused before anything is created on either side.
TEST_F(CliTree, FolderWithoutRecursiveCreatesNothing) {
  make_tree(source.file("tree"));
  struct Case {
    std::vector<std::string> command;
    std::string folder;
  };
  // The third case puts a plain file before the folder: top.txt is acceptable by itself, yet it
  // must not be copied once the folder is refused.
  for (const Case& c :
       {Case{{"upload", source.file("tree"), remote.path()}, source.file("tree")},
        Case{{"download", source.file("tree"), back.path()}, source.file("tree")},
        Case{{"upload", source.file("tree/top.txt"), source.file("tree/a"), remote.path()},
             source.file("tree/a")}}) {
    const CliResult r = run_cli({concat(key_login(server), c.command)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kErrorPrefix + ("'" + c.folder + "' is a folder (use -r)\n"));
    EXPECT_TRUE(fs::is_empty(remote.path()));
    EXPECT_TRUE(fs::is_empty(back.path()));
  }
}

TEST_F(CliTree, RemoteGlobMatchesItsFolder) {
  for (const char* name : {"a.gz", "b.gz", "c.txt", ".hidden.gz"})
    fixtures::write_file(remote.file(name), name);
  fs::create_directory(remote.file("d.gz"));
  const CliResult r =
      run_cli({concat(key_login(server), {"-q", "download", remote.file("[ab].gz"), back.path(),
                                          "--", "download", remote.file("*.txt"), back.path()})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(entries_below(back.path()), (std::vector<std::string>{"a.gz", "b.gz", "c.txt"}));
  EXPECT_EQ(fixtures::read_file(back.file("a.gz")), "a.gz");

  struct Case {
    std::string pattern, message;
  };
  // "*.gz" matches a.gz, b.gz and the folder d.gz but not .hidden.gz, as a leading dot has to be
  // written out. Refusing d.gz ends the command although the two files before it could be copied.
  for (const Case& c :
       {Case{remote.file("*.zip"), "no remote file matches '" + remote.file("*.zip") + "'"},
        Case{remote.file("*.gz"), "'" + remote.file("d.gz") + "' is a folder (use -r)"}}) {
    const CliResult failed =
        run_cli({concat(key_login(server), {"download", c.pattern, back.path()})});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, kErrorPrefix + c.message + "\n");
  }
}

TEST_F(CliTree, SeveralSourcesNeedAFolder) {
  fixtures::write_file(source.file("one"), "1");
  fixtures::write_file(source.file("two"), "2");
  const CliResult r = run_cli({concat(
      key_login(server), {"-q", "upload", source.file("one"), source.file("two"), remote.path()})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fixtures::read_file(remote.file("two")), "2");
  // x does not exist, and a missing destination counts as not being a folder. For a single source
  // it would become the new file's name, which two sources cannot share.
  const CliResult refused = run_cli({concat(
      key_login(server), {"upload", source.file("one"), source.file("two"), remote.file("x")})});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            kErrorPrefix + ("'" + remote.file("x") +
                            "' is not a folder (needed for copying several sources)\n"));
}

// A folder of 8,001 entries (with "..") does not fit in the library's result buffer: the
// listing says how much it shows.
TEST(CliListingTruncation, SaysHowManyEntriesItShows) {
  constexpr int kFiles = 8000;
  SshdServer server;
  TempDir dir;
  for (int i = 0; i < kFiles; ++i)
    fixtures::write_file(dir.file("entry-with-a-longer-name-" + std::to_string(i)), "");
  const CliResult r = run_cli({concat(key_login(server), {"list", dir.path()})});
  // A truncated listing still counts as success; the shortfall is only told on the error stream.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With no output at all the subtraction wraps round to a huge number, and the check below fails.
  const std::size_t rows = lines_of(r.out).size() - 1;  // after the header
  EXPECT_LT(rows, 8001u);
  // How many entries fit is not fixed here, so the number in the message is checked against the
  // rows really printed.
  EXPECT_EQ(r.err, kErrorPrefix + ("showing " + std::to_string(rows) +
                                   " of 8001 entries: the rest did not fit in the library's "
                                   "result buffer or had names too long for it\n"));
}

}  // namespace
