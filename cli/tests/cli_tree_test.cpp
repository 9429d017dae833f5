// Whole folders, globs and several sources in one transfer, against a throwaway sshd (which
// serves this machine's own file system, so the remote side is a local temporary folder too).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_util.h"
#include "fixtures/servers.h"

namespace {

using cli_test::CliProcess;
using cli_test::CliResult;
using cli_test::concat;
using cli_test::kErrorPrefix;
using cli_test::key_login;
using cli_test::lines_of;
using cli_test::run_cli;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;
namespace fs = std::filesystem;
using std::chrono::seconds;

// Long enough for any bounded walk here, well inside ctest's minute.
constexpr seconds kWalkTimeout{40};

std::vector<std::string> entries_below(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(e.path().lexically_relative(folder).string());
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

// Up to the server and back again, each folder in one library call. Links are skipped, not
// followed, so the copies hold everything but the two links.
TEST_F(CliTree, RecursiveRoundTripKeepsEveryFileAndFolder) {
  make_tree(source.file("tree"));
  const CliResult r =
      run_cli({concat(key_login(server), {"upload", "-r", source.file("tree"), remote.path(), "--",
                                          "download", "-r", remote.file("tree"), back.path()})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> expected = entries_below(source.file("tree"));
  std::erase_if(expected, [](const std::string& e) { return e.starts_with("link-to-"); });
  EXPECT_EQ(entries_below(remote.file("tree")), expected);
  EXPECT_EQ(entries_below(back.file("tree")), expected);
  for (const std::string& entry : expected) {
    if (fs::is_regular_file(source.file("tree/" + entry)))
      EXPECT_EQ(fixtures::read_file(back.file("tree/" + entry)),
                fixtures::read_file(source.file("tree/" + entry)))
          << entry;
  }
  EXPECT_TRUE(fs::is_directory(back.file("tree/empty")));

  // One progress line per tree, and a summary per command with the files and skipped links.
  const std::regex numbered(R"(^\[1/1\] (up|down)loaded tree: .* in .*)");
  int numbered_lines = 0;
  std::vector<std::string> summaries;
  for (const std::string& line : lines_of(r.err)) {
    if (std::regex_match(line, numbered)) ++numbered_lines;
    if (line.find(" files (") != std::string::npos) summaries.push_back(line);
  }
  EXPECT_EQ(numbered_lines, 2) << r.err;
  ASSERT_EQ(summaries.size(), 2u) << r.err;
  EXPECT_TRUE(summaries[0].starts_with("uploaded 6 files (")) << summaries[0];
  EXPECT_NE(summaries[0].find("), skipped 2 in "), std::string::npos) << summaries[0];
  EXPECT_TRUE(summaries[1].starts_with("downloaded 6 files (")) << summaries[1];
}

TEST_F(CliTree, LinkBackIntoTheTreeIsNotFollowed) {
  fs::create_directories(source.file("tree/sub"));
  fixtures::write_file(source.file("tree/sub/f"), "f");
  fs::create_directory_symlink("..", source.file("tree/sub/up"));
  const CliResult r = run_cli(
      {concat(key_login(server), {"-q", "upload", "-r", source.file("tree"), remote.path(), "--",
                                  "download", "-r", source.file("tree"), back.path()})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fixtures::read_file(remote.file("tree/sub/f")), "f");
  EXPECT_FALSE(fs::exists(remote.file("tree/sub/up")));
  EXPECT_EQ(fixtures::read_file(back.file("tree/sub/f")), "f");
  EXPECT_FALSE(fs::exists(back.file("tree/sub/up")));
  EXPECT_EQ(r.err, "");
}

// Under a path of 240 bytes the library's "LIST <path> (N entries)" line is cut, which once left
// a big folder's listing unproven: in pages it is whole, and -r copies all of it.
TEST_F(CliTree, BigFolderUnderALongPathIsListedAndCopiedWhole) {
  constexpr int kFiles = 2200;
  const std::string folder = remote.file(std::string(240, 'p'));
  fs::create_directory(folder);
  for (int i = 0; i < kFiles; ++i)
    fixtures::write_file(folder + "/" + std::string(200, 'n') + std::to_string(i), "");
  const CliResult copy =
      run_cli({concat(key_login(server), {"-q", "download", "-r", folder, back.path()})});
  EXPECT_EQ(copy.exit_code, 0) << copy.err;
  EXPECT_EQ(entries_below(back.file(std::string(240, 'p'))).size(),
            static_cast<std::size_t>(kFiles));

  const CliResult list = run_cli({concat(key_login(server), {"list", "--json", folder})});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(nlohmann::json::parse(list.out).size(), kFiles + 1u);  // with ".."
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

// A folder of 8,001 entries (with "..") is more than one page of the library's listing: every
// entry is shown, once.
TEST(CliListing, ShowsEveryEntryOfAFolderLargerThanAPage) {
  constexpr int kFiles = 8000;
  SshdServer server;
  TempDir dir;
  for (int i = 0; i < kFiles; ++i)
    fixtures::write_file(dir.file("entry-with-a-longer-name-" + std::to_string(i)), "");
  const CliResult r = run_cli({concat(key_login(server), {"list", "--json", dir.path()})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json listed = nlohmann::json::parse(r.out);
  ASSERT_TRUE(listed.is_array());
  std::set<std::string> names;
  for (const nlohmann::json& e : listed) names.insert(e.at("name").get<std::string>());
  EXPECT_EQ(listed.size(), 8001u);
  EXPECT_EQ(names.size(), 8001u);  // each once
  EXPECT_TRUE(names.contains("entry-with-a-longer-name-7999"));
}

// ---- trees a server or links make without end, and listings that cannot be proven whole ----

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// L0 to L<levels-1>, each holding `links` links to the next: no loop, but links^levels paths.
void make_link_tree(const std::string& root, int levels, int links) {
  for (int i = 0; i < levels; ++i) fs::create_directories(root + "/L" + std::to_string(i));
  for (int i = 0; i + 1 < levels; ++i)
    for (int l = 0; l < links; ++l)
      fs::create_directory_symlink("../L" + std::to_string(i + 1),
                                   root + "/L" + std::to_string(i) + "/" + char('a' + l));
  fixtures::write_file(root + "/L" + std::to_string(levels - 1) + "/f", "f");
}

// The server logs every request when the environment asks for it as it starts.
ScriptMode hostile_tree_logging(bool requests) {
  if (requests)
    ::setenv("TARNWICK_FIXTURE_DEBUG", "1", 1);
  else
    ::unsetenv("TARNWICK_FIXTURE_DEBUG");
  return ScriptMode::HostileTree;
}

class CliHostileTree : public testing::Test {
 protected:
  explicit CliHostileTree(std::int64_t cut_after = 0, bool log_requests = false)
      : server(hostile_tree_logging(log_requests), cut_after) {
    ::unsetenv("TARNWICK_FIXTURE_DEBUG");
  }

  CliProcess start(const std::vector<std::string>& command) const {
    return CliProcess({concat(concat({"--host", server.host(), "--port",
                                      std::to_string(server.port()), "--user", server.user()},
                                     cli_test::trust(server)),
                              command),
                       {{"TARNWICK_PASSWORD", server.password()}}});
  }
  CliResult run(const std::vector<std::string>& command) const {
    return start(command).wait(kWalkTimeout);
  }

  ScriptServer server;
  TempDir local;
};

// Each level has a realpath of its own, so no loop check ends the walk: a bound must.
TEST_F(CliHostileTree, EndlessRemoteFolderFailsWithoutCopying) {
  const CliResult r = run({"download", "-r", "/endless", local.path()});
  EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 2000);
  EXPECT_TRUE(r.err.starts_with(std::string(kErrorPrefix) + "folder '/endless/d/d/")) << r.err;
  EXPECT_FALSE(contains(r.err, "downloaded")) << r.err;
  EXPECT_TRUE(fs::is_empty(local.path()));
}

// Too deep a local tree is refused before anything is copied; links are not followed, so a
// tree of links that would make 2^24 paths copies at once, without them.
TEST_F(CliHostileTree, LocalTreesAreBounded) {
  const std::string top = local.file("tree/L0");
  std::string deep = top;
  for (int i = 0; i < 300; ++i) deep += "/d";
  fs::create_directories(deep);
  std::string too_deep = top;
  for (int i = 0; i < 65; ++i) too_deep += "/d";
  const CliResult refused = run({"-q", "upload", "-r", top, "/"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            kErrorPrefix + ("folder '" + too_deep + "' is nested deeper than 64 levels\n"));
  EXPECT_TRUE(fs::is_empty(server.root()));

  fs::remove_all(local.file("tree"));
  make_link_tree(local.file("tree"), 24, 2);
  const CliResult copied = run({"upload", "-r", top, "/"});
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_TRUE(contains(copied.err, "uploaded 0 files (0 B), skipped 2 in ")) << copied.err;
  EXPECT_TRUE(fs::is_directory(server.root() + "/L0"));
  EXPECT_TRUE(fs::is_empty(server.root() + "/L0"));
}

// The server's listing of /t stops at a malformed entry after 200 of its 300 files.
class CliCutListing : public CliHostileTree {
 protected:
  CliCutListing() : CliHostileTree(200) {}
};

TEST_F(CliCutListing, FailsTheCopyInsteadOfCopyingPart) {
  fs::create_directory(server.root() + "/t");
  for (int i = 0; i < 300; ++i)
    fixtures::write_file(server.root() + "/t/f" + std::to_string(i), "");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"-q", "download", "-r", "/t", local.path()},
        std::vector<std::string>{"-q", "download", "/t/f*", local.path()}}) {
    SCOPED_TRACE(command[2]);
    const CliResult r = run(command);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string(kErrorPrefix) + "cannot read remote directory '/t' to its end\n");
    EXPECT_TRUE(fs::is_empty(local.path()));
  }
}

// Bytes that are not UTF-8 reach the CLI as U+FFFD, so these three names read alike; a name
// holding U+FFFD itself cannot be told from them either. A wildcard, matched against the JSON
// listing, skips them; -r, copied by the library with the server's own bytes, copies them all.
TEST_F(CliHostileTree, NamesThatCannotBeNamedExactlyAreSkippedNotMerged) {
  fs::create_directory(server.root() + "/u");
  for (const char* name : {"a\xff", "a\xfe", "a\xef\xbf\xbd", "b"})
    fixtures::write_file(server.root() + "/u/" + name, name);
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> copied;
  };
  const CliResult tree = run({"-q", "download", "-r", "/u", local.path()});
  EXPECT_EQ(tree.exit_code, 0) << tree.err;
  for (const char* name : {"a\xff", "a\xfe", "a\xef\xbf\xbd", "b"})
    EXPECT_EQ(fixtures::read_file(local.file(std::string("u/") + name)), name);
  for (const Case& c : {Case{{"download", "/u/*", local.path()}, {"b"}}}) {
    SCOPED_TRACE(c.command[1]);
    fs::remove_all(local.path());
    fs::create_directory(local.path());
    const CliResult r = run(c.command);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(entries_below(local.path()), c.copied);
    EXPECT_EQ(fixtures::read_file(local.file(c.copied.back())), "b");
    EXPECT_EQ(count_of(r.err, std::string(kErrorPrefix) +
                                  "skipped: '/u/a\xef\xbf\xbd': the server "
                                  "sent its name in a form that names no file exactly"),
              3u)
        << r.err;
    EXPECT_TRUE(r.err.ends_with(std::string(kErrorPrefix) +
                                "not copied: 3 entries whose names could not be used exactly "
                                "(see 'skipped' above)\n"))
        << r.err;
  }
}

}  // namespace
