// "error_detail": a failure message ends with the reason the server's SFTP status or the system's
// error gave, in place of the message's own guess; without the key every message is as before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::SshdOptions;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::connect;
using library_support::json;
using library_support::last_error;

// Takes the config by value, so the caller's copy stays as it was and one config can serve runs
// with and without the key. With on set to false the key is still present, holding false; leaving
// it out altogether is a different input, which the missing key file test covers.
json with_detail(json config, bool on = true) {
  config["error_detail"] = on;
  return config;
}

// Every status libssh2 names, as the server sends it, and the words a message ends with. A status
// the library does not know adds nothing.
struct StatusCase {
  int status;
  // Carries its own leading space, because it is appended straight after the closing quote of the
  // path. An empty hint therefore means the message must end at that quote.
  const char* hint;
};

TEST(ErrorDetail, EachServerStatusEndsTheMessage) {
  ScriptServer server(ScriptMode::Status);
  ASSERT_EQ(connect(with_detail(ConfigJson::script_password_config(server))), 0) << last_error();
  const std::vector<StatusCase> cases = {
      {1, " (end of file)"},
      {2, " (no such file)"},
      {3, " (permission denied)"},
      {4, " (failure)"},
      {5, " (bad message)"},
      {6, " (no connection)"},
      {7, " (connection lost)"},
      {8, " (operation unsupported)"},
      {9, " (invalid handle)"},
      {10, " (no such path)"},
      {11, " (file already exists)"},
      {12, " (write protected)"},
      {13, " (no media)"},
      {14, " (no space left)"},
      {15, " (quota exceeded)"},
      {16, " (unknown principal)"},
      {17, " (lock conflict)"},
      {18, " (directory not empty)"},
      {19, " (not a directory)"},
      {20, " (invalid file name)"},
      {21, " (link loop)"},
      {42, ""},
  };
  // All statuses run through one session: even 6 and 7, which speak of a lost connection, are only
  // replies to a request, and the next mkdir must still get its own answer.
  for (const StatusCase& c : cases) {
    // The number in the path picks the status the server replies with. For 14 the path is
    // "/refused-14" and the expected text is "cannot create directory '/refused-14' (no space
    // left)"; for 42 it stops after the quote.
    const std::string path = "/refused-" + std::to_string(c.status);
    EXPECT_EQ(sftp_client_mkdir(path.c_str()), -1) << c.status;
    EXPECT_EQ(last_error(), "cannot create directory '" + path + "'" + c.hint);
  }
  sftp_client_disconnect();
}

// Each remote call, with the server's "permission denied" and without the key: the reason takes
// the place of a guess ("(is it empty?)", "(permission denied?)").
struct CallCase {
  const char* name;
  // The calls report failure in different ways: "{}" from stat, an empty text from realpath, "[]"
  // from the listing and -1 from the others. Each lambda reduces its own to a bool so one loop can
  // check them all.
  std::function<bool()> fails;  // true when the call reported a failure
  // Both messages are kept whole rather than as a suffix, since the reason replaces a guess for
  // rmdir and upload but is simply added for the other calls.
  const char* with_detail;
  const char* without_detail;
};

TEST(ErrorDetail, EachRemoteCallEndsWithTheServersReason) {
  ScriptServer server(ScriptMode::Status);
  TempDir local;
  // The local source has to exist, or the upload would fail on this machine before the server
  // could refuse it.
  fixtures::write_file(local.file("up"), "data");
  // The rename needs a real source, so that the refusal comes from its target "/refused-3".
  fixtures::write_file(server.root() + "/f", "data");
  // The download and upload lambdas capture these two strings by reference, so they must be
  // declared before the table and outlive it.
  const std::string up = local.file("up");
  const std::string down = local.file("down");
  const std::vector<CallCase> cases = {
      {"stat", [] { return std::string(sftp_client_stat("/refused-3")) == "{}"; },
       "cannot stat '/refused-3' (permission denied)", "cannot stat '/refused-3'"},
      {"realpath", [] { return std::string(sftp_client_realpath("/refused-3")).empty(); },
       "cannot resolve '/refused-3' (permission denied)", "cannot resolve '/refused-3'"},
      {"list", [] { return std::string(sftp_client_list_dir("/refused-3")) == "[]"; },
       "cannot open remote directory '/refused-3' (permission denied)",
       "cannot open remote directory '/refused-3'"},
      {"mkdir", [] { return sftp_client_mkdir("/refused-3") == -1; },
       "cannot create directory '/refused-3' (permission denied)",
       "cannot create directory '/refused-3'"},
      {"rmdir", [] { return sftp_client_rmdir("/refused-3") == -1; },
       "cannot remove directory '/refused-3' (permission denied)",
       "cannot remove directory '/refused-3' (is it empty?)"},
      {"delete", [] { return sftp_client_delete("/refused-3") == -1; },
       "cannot delete '/refused-3' (permission denied)", "cannot delete '/refused-3'"},
      {"rename", [] { return sftp_client_rename("/f", "/refused-3") == -1; },
       "cannot rename '/f' to '/refused-3' (permission denied)",
       "cannot rename '/f' to '/refused-3'"},
      {"chmod", [] { return sftp_client_chmod("/refused-3", 0600) == -1; },
       "cannot chmod '/refused-3' (permission denied)", "cannot chmod '/refused-3'"},
      {"download", [&] { return sftp_client_download("/refused-3", down.c_str()) == -1; },
       "cannot open remote file '/refused-3' (permission denied)",
       "cannot open remote file '/refused-3'"},
      {"upload", [&] { return sftp_client_upload(up.c_str(), "/refused-3") == -1; },
       "cannot create remote file '/refused-3' (permission denied)",
       "cannot create remote file '/refused-3' (permission denied?)"},
  };
  // The setting is part of the connect config, so each value needs a session of its own. The
  // second pass can reuse the same files because the refused rename leaves "/f" in place.
  for (const bool on : {true, false}) {
    ASSERT_EQ(connect(with_detail(ConfigJson::script_password_config(server), on)), 0)
        << last_error();
    for (const CallCase& c : cases) {
      EXPECT_TRUE(c.fails()) << c.name;
      EXPECT_EQ(last_error(), on ? c.with_detail : c.without_detail) << c.name;
    }
    sftp_client_disconnect();
  }
}

// A failure part-way through a transfer carries the status of the read or write that failed.
TEST(ErrorDetail, ReadsAndWritesThatFailEndWithTheStatus) {
  TempDir local;
  const std::string big(100000, 'x');
  fixtures::write_file(local.file("up"), big);
  // The script mode is fixed when the server is built, so each direction gets its own server,
  // which goes away at the end of its pass.
  for (const ScriptMode mode : {ScriptMode::ReadFail, ScriptMode::WriteFail}) {
    ScriptServer server(mode);
    fixtures::write_file(server.root() + "/f", big);
    ASSERT_EQ(connect(with_detail(ConfigJson::script_password_config(server))), 0) << last_error();
    if (mode == ScriptMode::ReadFail) {
      EXPECT_EQ(sftp_client_download("/f", local.file("down").c_str()), -1);
      // The open has to succeed for this wording to appear; a refused open would say "cannot open
      // remote file". The reason is the text of status 4 in the table above.
      EXPECT_EQ(last_error(), "remote read failed for '/f' (failure)");
    } else {
      EXPECT_EQ(sftp_client_upload(local.file("up").c_str(), "/g"), -1);
      EXPECT_EQ(last_error(), "remote write failed for '/g' (failure)");
    }
    sftp_client_disconnect();
  }
}

// OpenSSH's own answers. The tests run as root, whom file permissions do not stop, so the
// permission denied comes from sftp-server's list of refused requests.
TEST(ErrorDetailSshd, OpenSshsPermissionDeniedOnReadMkdirDeleteAndChmod) {
  SshdOptions options;
  // The four names match the four calls below: open stops the download, mkdir and remove stop
  // their namesakes, and setstat stops the chmod. ForceCommand runs this in place of the subsystem
  // the client asks for. The options must be complete before the server is started from them.
  options.extra_config.push_back("ForceCommand internal-sftp -P open,mkdir,remove,setstat");
  SshdServer server(options);
  TempDir dir;
  // The server works on this machine's real file system, so the same path is valid on both sides.
  // The file exists, which rules out "no such file" as the reason.
  fixtures::write_file(dir.file("f"), "data");
  const std::string f = dir.file("f");
  const std::string down = dir.file("down");
  const std::string made = dir.file("made");
  ASSERT_EQ(connect(with_detail(ConfigJson::sshd_key_config(server, server.key_ed25519()))), 0)
      << last_error();
  EXPECT_EQ(sftp_client_download(f.c_str(), down.c_str()), -1);
  EXPECT_EQ(last_error(), "cannot open remote file '" + f + "' (permission denied)");
  EXPECT_EQ(sftp_client_mkdir(made.c_str()), -1);
  EXPECT_EQ(last_error(), "cannot create directory '" + made + "' (permission denied)");
  EXPECT_EQ(sftp_client_delete(f.c_str()), -1);
  EXPECT_EQ(last_error(), "cannot delete '" + f + "' (permission denied)");
  // The file is still there because the delete before it was refused; had the delete gone through,
  // this would fail for a missing file instead.
  EXPECT_EQ(sftp_client_chmod(f.c_str(), 0600), -1);
  EXPECT_EQ(last_error(), "cannot chmod '" + f + "' (permission denied)");
  sftp_client_disconnect();
}

TEST(ErrorDetailSshd, UploadIntoAMissingFolderSaysNoSuchFile) {
  SshdServer server;
  TempDir dir;
  fixtures::write_file(dir.file("f"), "data");
  const std::string f = dir.file("f");
  const std::string into_missing = dir.file("missing/f");
  const json config = ConfigJson::sshd_key_config(server, server.key_ed25519());
  for (const bool on : {true, false}) {
    ASSERT_EQ(connect(with_detail(config, on)), 0) << last_error();
    EXPECT_EQ(sftp_client_upload(f.c_str(), into_missing.c_str()), -1);
    // Both variants end in parentheses here, so the space before them sits in the shared part.
    // With the key off the text is the built-in guess, which is wrong for a missing folder.
    EXPECT_EQ(last_error(), "cannot create remote file '" + into_missing + "' " +
                                (on ? "(no such file)" : "(permission denied?)"));
    EXPECT_EQ(sftp_client_download(into_missing.c_str(), dir.file("down").c_str()), -1);
    // The download message has no guess to replace, so the space belongs to the reason and
    // disappears with it.
    EXPECT_EQ(last_error(),
              "cannot open remote file '" + into_missing + "'" + (on ? " (no such file)" : ""));
    sftp_client_disconnect();
  }
}

// Local files and folders take the system's reason.
TEST(ErrorDetailSshd, LocalFailuresEndWithTheSystemsReason) {
  SshdServer server;
  TempDir dir;
  fixtures::write_file(dir.file("f"), "data");
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  const std::string f = dir.file("f");
  const std::string missing = dir.file("missing");
  // The parent folder is missing, so the local file cannot be created whatever the permissions,
  // which matters when running as root.
  const std::string into_missing = dir.file("missing/down");
  const std::string folder = dir.file("folder");
  ASSERT_EQ(connect(with_detail(ConfigJson::sshd_key_config(server, server.key_ed25519()))), 0)
      << last_error();
  // The remote file is real and readable, so only the local side can fail.
  EXPECT_EQ(sftp_client_download(f.c_str(), into_missing.c_str()), -1);
  EXPECT_EQ(last_error(), "cannot write local file '" + into_missing + "' (no such file)");
  EXPECT_EQ(sftp_client_upload(missing.c_str(), dir.file("up").c_str()), -1);
  EXPECT_EQ(last_error(), "cannot read local file '" + missing + "' (no such file)");
  // Linux lets a folder be opened for reading and fails only the read itself, with EISDIR, so this
  // failure can arise at a later step than that of a missing file.
  EXPECT_EQ(sftp_client_upload(folder.c_str(), dir.file("up").c_str()), -1);
  EXPECT_EQ(last_error(), "cannot read local file '" + folder + "' (is a directory)");
  // The SCP upload must give the same words as the SFTP one for the same missing source.
  EXPECT_EQ(scp_client_upload(missing.c_str(), dir.file("up").c_str(), 0644), -1);
  EXPECT_EQ(last_error(), "cannot read local file '" + missing + "' (no such file)");
  // The call returns a C string, so the contents are compared; EXPECT_EQ would compare pointers.
  EXPECT_STREQ(sftp_client_list_local(missing.c_str()), "[]");
  EXPECT_EQ(last_error(), "cannot list local folder '" + missing + "' (no such file)");
  sftp_client_disconnect();
}

// A key file that cannot be read is the local file's failure, not a refused login; without the
// key it is refused like a key the server refuses.
TEST(ErrorDetailSshd, AMissingKeyFileIsNoRefusedLogin) {
  SshdServer server;
  TempDir dir;
  // Nothing creates this file, and the temporary folder is new, so the path is sure to be missing.
  const std::string missing = dir.file("no-key");
  const json config = ConfigJson::sshd_key_config(server, missing);
  ASSERT_EQ(connect(with_detail(config)), -1);
  EXPECT_EQ(last_error(), "cannot read private key file '" + missing + "' (no such file)");
  // The same config without the key added: the unreadable file now ends as an ordinary refused
  // publickey login, and the message names the user instead of the path. Neither connect opens a
  // session, so there is nothing to disconnect.
  ASSERT_EQ(connect(config), -1);
  EXPECT_EQ(last_error(), "authentication failed for user '" + server.user() + "' (publickey)");
}

}  // namespace
