// What every SSH server must give: logins by key and password, the host-key check, every remote
// call, the four transfers with progress and cancel, and listings, run against each real server
// of one table (OpenSSH's sshd, ProFTPD's mod_sftp, dropbear). Where servers differ, the row says
// what the library then shows; tests/README.md lists the differences.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::DropbearServer;
using fixtures::ProftpdServer;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::info;

// One running server as the table's tests see it: how to log in, what it reports, and a folder
// the test may fill, by its remote name and by the name it has on this machine.
class AnyServer {
 public:
  virtual ~AnyServer() = default;
  virtual int port() const = 0;
  virtual std::string user() const = 0;
  // Empty when the server offers no password login.
  virtual std::string password() const = 0;
  virtual std::string fingerprint() const = 0;
  virtual std::string home() const = 0;  // what realpath(".") gives
  virtual std::string remote_dir() const = 0;
  virtual std::string local_path(const std::string& remote) const = 0;
  virtual std::string log_text() const = 0;

  json key_config(const std::string& key) const {
    return with_timeout(
        {{"host", "127.0.0.1"}, {"port", port()}, {"user", user()}, {"private_key", key}},
        kTimeoutMs);
  }
  json password_config(const std::string& password) const {
    return with_timeout(
        {{"host", "127.0.0.1"}, {"port", port()}, {"user", user()}, {"password", password}},
        kTimeoutMs);
  }
  std::string remote(const std::string& name) const { return remote_dir() + "/" + name; }
  std::string local(const std::string& name) const { return local_path(remote(name)); }
};

// Servers that log in as this user see this machine's paths as they are.
template <typename Server>
class SamePaths : public AnyServer {
 public:
  template <typename... Options>
  explicit SamePaths(Options... options) : server_(options...) {}
  int port() const override { return server_.port(); }
  std::string user() const override { return server_.user(); }
  std::string remote_dir() const override { return work_.path(); }
  std::string local_path(const std::string& remote) const override { return remote; }
  std::string log_text() const override { return server_.log_text(); }

 protected:
  Server server_;
  TempDir work_;
};

class Sshd : public SamePaths<SshdServer> {
 public:
  // One host key, so the test knows which one is presented.
  Sshd() : SamePaths(fixtures::HostKeyType::Ed25519) {}
  // The fixture's sshd takes keys only: the account's password is not ours to know.
  std::string password() const override { return ""; }
  std::string fingerprint() const override {
    return server_.host_key_sha1_fingerprint(fixtures::HostKeyType::Ed25519);
  }
  std::string home() const override {
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_dir : "";
  }
};

class Dropbear : public SamePaths<DropbearServer> {
 public:
  std::string password() const override { return server_.password(); }
  std::string fingerprint() const override { return server_.host_key_sha1_fingerprint(); }
  std::string home() const override { return server_.home(); }
};

class Proftpd : public AnyServer {
 public:
  Proftpd() { EXPECT_EQ(::mkdir((server_.root() + kWork).c_str(), 0755), 0); }
  int port() const override { return server_.port(); }
  std::string user() const override { return server_.user(); }
  std::string password() const override { return server_.password(); }
  std::string fingerprint() const override { return server_.host_key_sha1_fingerprint(); }
  std::string home() const override { return "/"; }  // DefaultRoot: the session's "/"
  std::string remote_dir() const override { return kWork; }
  std::string local_path(const std::string& remote) const override {
    return server_.root() + remote;
  }
  std::string log_text() const override { return server_.log_text(); }

 private:
  static constexpr const char* kWork = "/work";
  ProftpdServer server_;
};

struct ServerKind {
  const char* name;
  bool (*available)();
  const char* packages;  // what to install when it is missing
  std::unique_ptr<AnyServer> (*start)();
  const char* banner;  // how its SSH banner begins
  // mod_sftp parses an SCP command itself: a path it needs a shell to unquote names no file.
  bool runs_a_shell_for_scp;
  // mod_sftp takes every "scp -t" of a session that has had an SCP download for a download too,
  // and refuses it ("blocked by 'RETR' handler" in its log); a new session uploads again.
  bool scp_upload_refused_after_download;
};

constexpr std::size_t kProftpdRow = 1;
constexpr std::size_t kDropbearRow = 2;
const ServerKind kServers[] = {
    {"Sshd", [] { return true; }, "openssh-server",
     []() -> std::unique_ptr<AnyServer> { return std::make_unique<Sshd>(); }, "SSH-2.0-OpenSSH",
     true, false},
    {"Proftpd", ProftpdServer::available, "proftpd-core proftpd-mod-crypto",
     []() -> std::unique_ptr<AnyServer> { return std::make_unique<Proftpd>(); }, "SSH-2.0-mod_sftp",
     false, true},
    {"Dropbear", DropbearServer::available, "dropbear-bin",
     []() -> std::unique_ptr<AnyServer> { return std::make_unique<Dropbear>(); },
     "SSH-2.0-dropbear", true, false},
};

class EveryServer : public testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    if (!GetParam().available())
      GTEST_SKIP() << GetParam().name << " is not installed (Debian: " << GetParam().packages
                   << ")";
    server_ = GetParam().start();
    sftp_client_clear_log();
  }
  void TearDown() override { sftp_client_disconnect(); }

  void connect_by_key() {
    ASSERT_EQ(library_support::connect(server_->key_config(keys_.key_ed25519())), 0)
        << last_error() << "\n"
        << server_->log_text();
    sftp_client_clear_log();
  }

  std::unique_ptr<AnyServer> server_;
  // Its client keys are the ones every server of the table takes.
  const SshdServer& keys_ = key_source();

 private:
  static const SshdServer& key_source() {
    static const SshdServer keys;
    return keys;
  }
};

std::string row_name(const testing::TestParamInfo<ServerKind>& info) { return info.param.name; }
void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

TEST_P(EveryServer, KeyLoginsDescribeTheSession) {
  const std::string port = std::to_string(server_->port());
  for (const std::string& key : {keys_.key_ed25519(), keys_.key_ecdsa(), keys_.key_rsa_openssh()}) {
    SCOPED_TRACE(key);
    sftp_client_clear_log();
    ASSERT_EQ(library_support::connect(server_->key_config(key)), 0) << last_error();
    const json d = info();
    EXPECT_EQ(d["connected"], true);
    EXPECT_EQ(d["user"], server_->user());
    EXPECT_EQ(d["port"], server_->port());
    EXPECT_EQ(d["auth"], "publickey");
    EXPECT_EQ(d["fingerprint"], server_->fingerprint());
    EXPECT_EQ(d["banner"].get<std::string>().rfind(GetParam().banner, 0), 0u) << d["banner"];
    const std::string home = d["home"];
    if (!server_->home().empty()) EXPECT_EQ(home, server_->home());
    EXPECT_EQ(sftp_client_disconnect(), 0);
    EXPECT_EQ(log_lines(), json::array({"CONNECTED " + server_->user() + "@127.0.0.1:" + port +
                                            " (publickey) home=" + home,
                                        "DISCONNECT " + server_->user() + "@127.0.0.1:" + port}));
  }
  sftp_client_clear_log();
  EXPECT_EQ(library_support::connect(server_->key_config(keys_.key_unauthorized())), -1);
  EXPECT_EQ(last_error(), "authentication failed for user '" + server_->user() + "' (publickey)");
  EXPECT_EQ(log_lines(), json::array({"AUTH FAILED " + server_->user() + "@127.0.0.1:" + port}));
}

// The fixture's sshd takes keys only (the account's password is not ours to know), so this runs
// on the rows whose servers have a password of their own.
class PasswordOnEveryServer : public EveryServer {};

TEST_P(PasswordOnEveryServer, RightAndWrong) {
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(library_support::connect(server_->password_config("not it")), -1);
  EXPECT_EQ(last_error(), "authentication failed for user '" + server_->user() + "' (password)");
  EXPECT_EQ(log_lines(), json::array({"AUTH FAILED " + server_->user() + "@127.0.0.1:" + port}));

  ASSERT_EQ(library_support::connect(server_->password_config(server_->password())), 0)
      << last_error();
  EXPECT_EQ(info()["auth"], "password");
  EXPECT_EQ(info()["home"], server_->home());
  EXPECT_EQ(sftp_client_realpath("."), server_->home());
}

TEST_P(EveryServer, HostKeyIsCheckedBeforeAnyCredential) {
  // The refused connect leaves the method of any session before it (none in a fresh process).
  const json auth_before = info()["auth"];
  json config = server_->key_config(keys_.key_ed25519());
  std::string other = server_->fingerprint();
  other[0] = other[0] == '0' ? '1' : '0';
  config["fingerprint"] = other;
  EXPECT_EQ(library_support::connect(config), -1);
  EXPECT_EQ(last_error(), "host key of 127.0.0.1:" + std::to_string(server_->port()) +
                              " does not match the expected fingerprint");
  EXPECT_EQ(info()["auth"], auth_before);
  EXPECT_EQ(info()["fingerprint"], server_->fingerprint());
  config["fingerprint"] = server_->fingerprint();
  EXPECT_EQ(library_support::connect(config), 0) << last_error();
}

TEST_P(EveryServer, EveryRemoteCallAndItsFailure) {
  connect_by_key();
  const AnyServer& s = *server_;
  fixtures::write_file(s.local("doomed"), "d");
  fixtures::write_file(s.local("from"), "moved content");
  fixtures::write_file(s.local("perm"), "p");
  ASSERT_EQ(::mkdir(s.local("full").c_str(), 0755), 0);
  fixtures::write_file(s.local("full/inside"), "twelve bytes");

  EXPECT_EQ(sftp_client_mkdir(s.remote("made").c_str()), 0) << last_error();
  EXPECT_TRUE(std::filesystem::is_directory(s.local("made")));
  EXPECT_EQ(sftp_client_rmdir(s.remote("made").c_str()), 0) << last_error();
  EXPECT_FALSE(exists(s.local("made")));
  EXPECT_EQ(sftp_client_delete(s.remote("doomed").c_str()), 0) << last_error();
  EXPECT_FALSE(exists(s.local("doomed")));
  EXPECT_EQ(sftp_client_rename(s.remote("from").c_str(), s.remote("to").c_str()), 0)
      << last_error();
  EXPECT_EQ(fixtures::read_file(s.local("to")), "moved content");
  EXPECT_EQ(sftp_client_chmod(s.remote("perm").c_str(), 0640), 0) << last_error();
  struct stat st {};
  ASSERT_EQ(::stat(s.local("perm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::string dir = s.remote_dir();
  EXPECT_EQ(
      log_lines(),
      json::array({"MKDIR " + dir + "/made", "RMDIR " + dir + "/made", "DELETE " + dir + "/doomed",
                   "RENAME " + dir + "/from -> " + dir + "/to", "CHMOD 640 " + dir + "/perm"}));

  const json file = json::parse(sftp_client_stat(s.remote("full/inside").c_str()));
  EXPECT_EQ(file["name"], s.remote("full/inside"));
  EXPECT_EQ(file["size"], 12);
  EXPECT_EQ(file["is_dir"], false);
  EXPECT_EQ(json::parse(sftp_client_stat(s.remote("missing").c_str())), json::object());
  EXPECT_EQ(std::string(sftp_client_realpath((dir + "/full/../to").c_str())), dir + "/to");
  EXPECT_EQ(std::string(sftp_client_realpath(".")), info()["home"]);

  const std::string missing = s.remote("missing");
  const std::string full = s.remote("full");
  const std::vector<std::pair<std::function<int32_t()>, std::string>> failures = {
      {[&] { return sftp_client_mkdir(full.c_str()); }, "cannot create directory '" + full + "'"},
      {[&] { return sftp_client_rmdir(full.c_str()); },
       "cannot remove directory '" + full + "' (is it empty?)"},
      {[&] { return sftp_client_delete(missing.c_str()); }, "cannot delete '" + missing + "'"},
      {[&] { return sftp_client_rename(missing.c_str(), s.remote("other").c_str()); },
       "cannot rename '" + missing + "' to '" + s.remote("other") + "'"},
      {[&] { return sftp_client_chmod(missing.c_str(), 0600); }, "cannot chmod '" + missing + "'"},
  };
  for (const auto& [call, message] : failures) {
    EXPECT_EQ(call(), -1) << message;
    EXPECT_EQ(last_error(), message);
  }
  EXPECT_TRUE(exists(s.local("full/inside")));
}

TEST_P(EveryServer, ListingDescribesEachEntry) {
  connect_by_key();
  const AnyServer& s = *server_;
  fixtures::write_file(s.local("plain.txt"), "twelve bytes");
  ASSERT_EQ(::chmod(s.local("plain.txt").c_str(), 0640), 0);
  ASSERT_EQ(::mkdir(s.local("sub").c_str(), 0750), 0);
  std::map<std::string, json> entries;
  for (const json& e : json::parse(sftp_client_list_dir(s.remote_dir().c_str())))
    entries[e["name"]] = e;
  ASSERT_EQ(entries.count("plain.txt"), 1u) << sftp_client_list_dir(s.remote_dir().c_str());
  EXPECT_EQ(entries["plain.txt"]["size"], 12);
  EXPECT_EQ(entries["plain.txt"]["is_dir"], false);
  EXPECT_EQ(entries["plain.txt"]["mode"], "-rw-r-----");
  ASSERT_EQ(entries.count("sub"), 1u);
  EXPECT_EQ(entries["sub"]["is_dir"], true);
  EXPECT_EQ(entries["sub"]["mode"], "drwxr-x---");
  EXPECT_EQ(entries.count("."), 0u);
  EXPECT_EQ(log_lines().back(),
            "LIST " + s.remote_dir() + " (" + std::to_string(entries.size()) + " entries)");
}

// The four transfers of a file that is not a whole number of blocks, byte for byte, with the
// progress record of each as it ends.
TEST_P(EveryServer, FourTransfersByteForByteWithProgress) {
  connect_by_key();
  const AnyServer& s = *server_;
  TempDir here;
  constexpr int64_t kSize = 5 * kBlock + 123;
  const std::string content = pattern(kSize);
  for (const Protocol& protocol : {kSftp, kScp}) {
    SCOPED_TRACE(protocol.name);
    const std::string up = s.remote(std::string("up-") + protocol.name + ".bin");
    fixtures::write_file(here.file("src"), content);
    sftp_client_clear_log();
    ASSERT_EQ(protocol.upload(here.file("src").c_str(), up.c_str()), 0) << last_error();
    EXPECT_EQ(file_digest(s.local_path(up)), digest(content));
    json p = progress();
    EXPECT_EQ(p["direction"], "upload");
    EXPECT_EQ(p["transferred"], kSize);
    EXPECT_EQ(p["total"], kSize);
    EXPECT_EQ(p["finished"], true);
    EXPECT_DOUBLE_EQ(p["percent"].get<double>(), 100.0);

    const std::string back = here.file(std::string("back-") + protocol.name);
    ASSERT_EQ(protocol.download(up.c_str(), back.c_str()), 0) << last_error();
    EXPECT_EQ(file_digest(back), digest(content));
    p = progress();
    EXPECT_EQ(p["direction"], "download");
    EXPECT_EQ(p["transferred"], kSize);
    EXPECT_EQ(p["total"], kSize);
    EXPECT_EQ(p["finished"], true);
    const std::string name = std::string("up-") + protocol.name + ".bin";
    EXPECT_EQ(log_lines(),
              json::array({std::string(protocol.log_prefix) + "UPLOAD " + here.file("src") +
                               " -> " + up + " (" + std::to_string(kSize) + " bytes)",
                           std::string(protocol.log_prefix) + "UPLOAD OK src",
                           std::string(protocol.log_prefix) + "DOWNLOAD " + up + " -> " + back +
                               " (" + std::to_string(kSize) + " bytes)",
                           std::string(protocol.log_prefix) + "DOWNLOAD OK " + name}));
  }
}

class CancelOnEveryServer : public EveryServer {
 protected:
  // Cancels once the record shows more than three blocks moved and expects the cancel's ending,
  // well before the session's time-out; the session then still carries a small transfer of the
  // same protocol.
  void expect_cancelled(Background& transfer, int64_t total) {
    EXPECT_TRUE(wait_until([] {
      const json p = progress();
      return p["active"].get<bool>() && p["transferred"].get<int64_t>() > 3 * kBlock;
    }));
    const auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_EQ(sftp_transfer_cancel(), 0);
    EXPECT_EQ(transfer.result(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at,
              std::chrono::milliseconds(kTimeoutMs));
    EXPECT_EQ(last_error(), "transfer cancelled");
    const json p = progress();
    EXPECT_EQ(p["cancelled"], true);
    EXPECT_EQ(p["error"], "cancelled");
    EXPECT_EQ(p["total"], total);
    EXPECT_LT(p["transferred"].get<int64_t>(), total);
  }
};

TEST_P(CancelOnEveryServer, EachOfTheFourTransfers) {
  connect_by_key();
  const AnyServer& s = *server_;
  const ServerKind& kind = GetParam();
  TempDir here;
  // Large enough that no transfer ends before the cancel is seen, even under a sanitizer.
  constexpr int64_t kSize = 64 * 1024 * 1024;
  const std::string content = pattern(kSize);
  fixtures::write_file(s.local("big.bin"), content);
  fixtures::write_file(here.file("big.bin"), content);
  fixtures::write_file(s.local("small"), "small");
  fixtures::write_file(here.file("small"), "small");
  for (const Protocol& protocol : {kSftp, kScp}) {
    SCOPED_TRACE(protocol.name);
    const bool scp = protocol.log_prefix[0] != '\0';
    const std::string prefix = protocol.log_prefix;
    const std::string local = here.file(std::string("down-") + protocol.name);
    {
      Background download(
          [&] { return protocol.download(s.remote("big.bin").c_str(), local.c_str()); });
      expect_cancelled(download, kSize);
    }
    EXPECT_FALSE(exists(local)) << "a cancelled download removes its file";
    EXPECT_EQ(log_lines().back(), prefix + "DOWNLOAD CANCELLED " + s.remote("big.bin"));
    ASSERT_EQ(protocol.download(s.remote("small").c_str(), here.file("small-back").c_str()), 0)
        << last_error();
    EXPECT_EQ(fixtures::read_file(here.file("small-back")), "small");
    if (scp && kind.scp_upload_refused_after_download) {
      EXPECT_EQ(protocol.upload(here.file("small").c_str(), s.remote("up-small").c_str()), -1);
      EXPECT_EQ(last_error(),
                "SCP upload refused for '" + s.remote("up-small") + "' (permission denied?)");
      connect_by_key();
    }

    const std::string remote = s.remote(std::string("up-") + protocol.name);
    {
      Background upload(
          [&] { return protocol.upload(here.file("big.bin").c_str(), remote.c_str()); });
      expect_cancelled(upload, kSize);
    }
    EXPECT_EQ(log_lines().back(), prefix + "UPLOAD CANCELLED " + here.file("big.bin"));
    ASSERT_EQ(protocol.upload(here.file("small").c_str(), s.remote("up-small").c_str()), 0)
        << last_error() << s.log_text();
    EXPECT_EQ(fixtures::read_file(s.local("up-small")), "small");
  }
}

// A plain path reaches the server as it is, so servers that run no shell for SCP (mod_sftp parses
// the command itself) find the file; a path a shell would read specially is still quoted, which
// only a shell undoes.
TEST_P(EveryServer, ScpPlainPathTravelsUnquoted) {
  connect_by_key();
  const AnyServer& s = *server_;
  TempDir here;
  fixtures::write_file(here.file("src"), pattern(40000));
  const std::string plain = s.remote("plain-name_1.2+x,y:z@w%.bin");
  ASSERT_EQ(scp_client_upload(here.file("src").c_str(), plain.c_str(), 0600), 0) << last_error();
  EXPECT_EQ(file_digest(s.local_path(plain)), digest(pattern(40000)));
  ASSERT_EQ(scp_client_download(plain.c_str(), here.file("back").c_str()), 0) << last_error();
  EXPECT_EQ(file_digest(here.file("back")), digest(pattern(40000)));

  const std::string spaced = s.remote("with space.bin");
  if (GetParam().scp_upload_refused_after_download) {
    EXPECT_EQ(scp_client_upload(here.file("src").c_str(), plain.c_str(), 0600), -1);
    EXPECT_EQ(last_error(), "SCP upload refused for '" + plain + "' (permission denied?)");
    connect_by_key();
  }
  ASSERT_EQ(scp_client_upload(here.file("src").c_str(), plain.c_str(), 0600), 0) << last_error();

  if (GetParam().runs_a_shell_for_scp) {
    EXPECT_EQ(scp_client_upload(here.file("src").c_str(), spaced.c_str(), 0), 0) << last_error();
    EXPECT_EQ(file_digest(s.local_path(spaced)), digest(pattern(40000)));
  } else {
    EXPECT_EQ(scp_client_upload(here.file("src").c_str(), spaced.c_str(), 0), -1);
    EXPECT_EQ(last_error(), "SCP upload refused for '" + spaced + "' (permission denied?)");
    EXPECT_FALSE(exists(s.local_path(spaced)));
  }
}

INSTANTIATE_TEST_SUITE_P(ServerTable, EveryServer, testing::ValuesIn(kServers), row_name);
INSTANTIATE_TEST_SUITE_P(ServerTable, CancelOnEveryServer, testing::ValuesIn(kServers), row_name);
INSTANTIATE_TEST_SUITE_P(ServerTable, PasswordOnEveryServer,
                         testing::Values(kServers[kProftpdRow], kServers[kDropbearRow]), row_name);

}  // namespace
