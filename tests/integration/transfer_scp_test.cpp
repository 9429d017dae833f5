// SCP download and upload: servers without SCP, streams that end early, the mode sent with an
// upload, paths the remote shell must not interpret, and an upload cancelled between blocks.
// What SCP does as SFTP does is tested over both in transfer_protocols_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;

// SCP calls are run against two kinds of server: a scripted one that refuses, cuts short or
// garbles the exchange, and an sshd for the cases where real files must appear. A failing call
// returns -1 and leaves its reason in last_error(). How far it got shows in the progress record
// and the log: a call refused before the copy starts changes neither, while one that fails during
// the copy leaves its start line and a record with an error.
TEST(ScpTransferChecks, NotConnectedThenPathsThenTheChannel) {
  // The paths are bad here as well, so the message shows that the connection is checked before the
  // arguments.
  EXPECT_EQ(scp_client_download("", nullptr), -1);
  EXPECT_EQ(last_error(), "not connected");
  EXPECT_EQ(scp_client_upload(nullptr, "", 0), -1);
  EXPECT_EQ(last_error(), "not connected");

  ScriptServer server(ScriptMode::NoScp);
  TempDir dir;
  fixtures::write_file(server.root() + "/f.bin", "data");
  fixtures::write_file(dir.file("up.bin"), "data");
  ASSERT_EQ(connect_to(server), 0) << last_error();
  sftp_client_clear_log();
  // Copied into a string because later calls may rewrite the shared buffer behind the returned
  // pointer. The five failing calls below must leave the record exactly as it is here.
  const std::string record = sftp_transfer_progress();

  EXPECT_EQ(scp_client_download("/f.bin", ""), -1);
  EXPECT_EQ(last_error(), "both remote and local paths are required");
  EXPECT_EQ(scp_client_upload(dir.file("up.bin").c_str(), nullptr, 0), -1);
  EXPECT_EQ(last_error(), "both local and remote paths are required");

  EXPECT_EQ(scp_client_download("/f.bin", dir.file("f.bin").c_str()), -1);
  EXPECT_EQ(last_error(), "SCP download refused for '/f.bin' (no scp on the server?)");
  // A refused download must not leave an empty local file behind.
  EXPECT_FALSE(exists(dir.file("f.bin")));
  EXPECT_EQ(scp_client_upload(dir.file("up.bin").c_str(), "/up.bin", 0), -1);
  EXPECT_EQ(last_error(), "SCP upload refused for '/up.bin' (permission denied?)");
  // This server refuses every SCP upload, so a message about the local file proves that the source
  // is opened before the channel is asked for.
  EXPECT_EQ(scp_client_upload(dir.file("absent").c_str(), "/up.bin", 0), -1);
  EXPECT_EQ(last_error(), "cannot read local file '" + dir.file("absent") + "'");

  EXPECT_EQ(sftp_transfer_progress(), record);
  EXPECT_STREQ(sftp_client_get_log(), "[]");
}

TEST(ScpTransferChecks, LocalFileThatCannotBeCreatedFreesTheChannel) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  fixtures::write_file(dir.file("a.bin"), "alpha");
  // The parent folder does not exist, so creating the local file fails although the server is
  // ready to send.
  const std::string missing = dir.file("no/folder/a.bin");
  EXPECT_EQ(scp_client_download(dir.file("a.bin").c_str(), missing.c_str()), -1);
  EXPECT_EQ(last_error(), "cannot write local file '" + missing + "'");
  // The session is still usable: the refused channel did not linger.
  ASSERT_EQ(scp_client_download(dir.file("a.bin").c_str(), dir.file("b.bin").c_str()), 0)
      << last_error();
  EXPECT_EQ(fixtures::read_file(dir.file("b.bin")), "alpha");
}

TEST(ScpTransferFailure, StreamEndingEarlyKeepsWhatArrived) {
  ScriptServer server(ScriptMode::ScpShort);
  TempDir dir;
  const std::string content = pattern(5000);
  fixtures::write_file(server.root() + "/f.bin", content);
  ASSERT_EQ(connect_to(server), 0) << last_error();
  sftp_client_clear_log();
  EXPECT_EQ(scp_client_download("/f.bin", dir.file("f.bin").c_str()), -1);
  EXPECT_EQ(last_error(), "SCP download truncated (1000 of 5000 bytes)");
  const json p = progress();
  EXPECT_EQ(p["error"], "short read");
  EXPECT_EQ(p["transferred"], 1000);
  EXPECT_EQ(p["total"], 5000);
  EXPECT_EQ(file_digest(dir.file("f.bin")), digest(content.substr(0, 1000)));
  EXPECT_EQ(log_lines(),
            json::array({"SCP DOWNLOAD /f.bin -> " + dir.file("f.bin") + " (5000 bytes)"}));
}

TEST(ScpTransferFailure, LocalFileShorterThanAnnouncedIsAFailure) {
  // Kernel attribute files report a size of one page but hold a few bytes.
  const std::string source = "/sys/class/net/lo/address";
  // The expected message below has 4096 written into it, so a kernel with another page size skips
  // the test.
  if (size_of(source) != 4096) GTEST_SKIP() << source << " does not report a page size";
  const std::string content = fixtures::read_file(source);
  ASSERT_LT(content.size(), 4096u);
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  sftp_client_clear_log();
  // SCP sends the size ahead of the data, so the upload has already promised 4096 bytes when the
  // source runs out. With 18 bytes of content, the message would end in "(18 of 4096 bytes)".
  EXPECT_EQ(scp_client_upload(source.c_str(), dir.file("address").c_str(), 0), -1);
  EXPECT_EQ(last_error(), "local file '" + source + "' ended before its announced size (" +
                              std::to_string(content.size()) + " of 4096 bytes)");
  EXPECT_EQ(progress()["error"], "local file ended early");
  EXPECT_EQ(log_lines().size(), 1u) << "only the start line";
}

TEST(ScpTransferCancel, MidUploadStopsBetweenBlocks) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string local = dir.file("big.bin");
  constexpr int64_t kSize = 64 * 1024 * 1024;
  fixtures::write_file(local, pattern(kSize));

  Background transfer(
      [&] { return scp_client_upload(local.c_str(), dir.file("remote.bin").c_str(), 0); });
  ASSERT_TRUE(wait_until([] { return progress()["transferred"] >= 3 * kBlock; }));
  sftp_transfer_cancel();
  EXPECT_EQ(transfer.result(), -1);
  EXPECT_EQ(last_error(), "transfer cancelled");
  const json p = progress();
  EXPECT_EQ(p["error"], "cancelled");
  EXPECT_EQ(p["transferred"].get<int64_t>() % kBlock, 0);
  EXPECT_LT(p["transferred"].get<int64_t>(), kSize);
  EXPECT_TRUE(exists(local)) << "an upload removes nothing local";
  EXPECT_EQ(log_lines().back(), "SCP UPLOAD CANCELLED " + local);
}

TEST(ScpTransferUpload, ModeKeepsOnlyThePermissionBits) {
  ::umask(022);  // inherited by the server, which applies it to the files it creates
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  fixtures::write_file(dir.file("src"), "x");
  // The created mode is the requested one cut to 0777 and then reduced by the umask: 04755 becomes
  // 0755, and 07 becomes 0005. Both 0 and -1 select the default 0644. That choice looks at the
  // value before it is cut, since 01000 also cuts to 0 but must give 0000.
  struct Case {
    int32_t requested;
    mode_t created;
  };
  // Modes below 0100 need their leading zeros on the wire: OpenSSH's scp takes exactly four
  // octal digits and refuses anything shorter.
  for (const Case c : {Case{0, 0644}, Case{-1, 0644}, Case{0755, 0755}, Case{04755, 0755},
                       Case{01000, 0000}, Case{07, 0005}, Case{070, 0050}, Case{0100, 0100}}) {
    // Each mode gets a new file, named by its decimal value (0755 gives mode-493), because a
    // creation mode has no effect on a file that already exists.
    const std::string remote = dir.file("mode-" + std::to_string(c.requested));
    ASSERT_EQ(scp_client_upload(dir.file("src").c_str(), remote.c_str(), c.requested), 0)
        << std::oct << c.requested << ": " << last_error();
    struct stat st {};
    ASSERT_EQ(::stat(remote.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so one that
    // slipped through would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, c.created) << std::oct << c.requested;
  }
}

// A file header whose size or mode carries a sign is no SCP header; the download is refused
// before anything local is made, and the session goes on.
class ScpBadHeader : public testing::TestWithParam<int> {};

TEST_P(ScpBadHeader, IsRefusedAsAProtocolError) {
  ScriptServer server(ScriptMode::ScpBadHeader, GetParam());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  const std::string local = dir.file("f");
  EXPECT_EQ(scp_client_download("/f", local.c_str()), -1);
  EXPECT_EQ(last_error(), "SCP download refused for '/f' (no scp on the server?)");
  EXPECT_FALSE(exists(local));
  // An SFTP call on the same connection shows that the refused SCP download did not break the
  // session.
  EXPECT_EQ(std::string(sftp_client_realpath("/")), "/");
}

INSTANTIATE_TEST_SUITE_P(ScpHeaders, ScpBadHeader, testing::Values(0, 1), [](const auto& info) {
  return std::string(info.param == 0 ? "NegativeSize" : "SignedMode");
});

TEST(ScpTransferPaths, ShellMetacharactersNameAFileAndRunNothing) {
  SshdServer server(plain_shell());
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  // Were the path handed to the remote shell unquoted, each of these would create a marker.
  const std::string marker = dir.file("ran");
  const std::string remote =
      dir.file("it's \"q\"; $(touch " + marker + "1) `touch " + marker + "2` $HOME & | !x.txt");
  std::filesystem::create_directories(std::filesystem::path(remote).parent_path());
  fixtures::write_file(dir.file("src"), pattern(50000));

  ASSERT_EQ(scp_client_upload(dir.file("src").c_str(), remote.c_str(), 0), 0) << last_error();
  EXPECT_EQ(file_digest(remote), digest(pattern(50000)));
  ASSERT_EQ(scp_client_download(remote.c_str(), dir.file("back").c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(dir.file("back")), digest(pattern(50000)));
  EXPECT_FALSE(exists(marker + "1"));
  EXPECT_FALSE(exists(marker + "2"));
}

// The path goes to the server as the command's last word: as it is when no shell would read any of
// its characters (servers that parse the command themselves, ProFTPD's mod_sftp, take quotes for
// part of the name), shell-quoted otherwise.
struct CommandPath {
  const char* label;
  const char* path;
  const char* sent;
};

class ScpCommandPath : public testing::TestWithParam<CommandPath> {};

TEST_P(ScpCommandPath, IsQuotedOnlyWhereAShellNeedsIt) {
  ScriptServer server;
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  fixtures::write_file(dir.file("src"), pattern(3000));
  const std::string path = GetParam().path;
  ASSERT_EQ(scp_client_upload(dir.file("src").c_str(), path.c_str(), 0), 0) << last_error();
  ASSERT_EQ(scp_client_download(path.c_str(), dir.file("back").c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(dir.file("back")), digest(pattern(3000)));
  const std::string log = server.log_text();
  EXPECT_EQ(fixtures::count_of(log, std::string("exec: scp -t ") + GetParam().sent + "\n"), 1u)
      << log;
  EXPECT_EQ(fixtures::count_of(log, std::string("exec: scp -pf ") + GetParam().sent + "\n"), 1u)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ScpCommandPath,
    testing::Values(CommandPath{"Plain", "/plain-name_1.2+x,y:z@w%.bin",
                                "/plain-name_1.2+x,y:z@w%.bin"},
                    CommandPath{"Space", "/with space.bin", "'/with space.bin'"},
                    CommandPath{"Tilde", "/~x", "'/~x'"}, CommandPath{"Star", "/a*b", "'/a*b'"},
                    CommandPath{"NonAscii", "/caf\xc3\xa9", "'/caf\xc3\xa9'"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
