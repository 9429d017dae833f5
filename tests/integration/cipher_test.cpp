// Every cipher and MAC pair the library may negotiate moves files byte for byte both ways over
// SFTP and SCP. The server offers exactly one pair, so the session can only use that one; the
// rekey cases force several key exchanges in the middle of one transfer. dropbear, where it is
// installed, is the other end of the same transfers with the cipher our order picks there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using namespace transfer_support;
using fixtures::SshdServer;
using fixtures::TempDir;

struct CipherCase {
  const char* name;    // test label
  const char* cipher;  // the one cipher the server offers
  const char* mac;     // the one MAC it offers (ignored by the AEAD ciphers)
  const char* rekey_limit;
  std::size_t size;
};

// Not a whole number of cipher blocks, packets or transfer blocks, so every partial path runs.
constexpr std::size_t kOddSize = (1u << 20) + 12345;
constexpr std::size_t kRekeySize = (8u << 20) + 777;

const CipherCase kCases[] = {
    {"aes128_gcm", "aes128-gcm@openssh.com", "hmac-sha2-256", "default none", kOddSize},
    {"aes256_gcm", "aes256-gcm@openssh.com", "hmac-sha2-256", "default none", kOddSize},
    {"aes128_ctr_sha256", "aes128-ctr", "hmac-sha2-256", "default none", kOddSize},
    {"aes192_ctr_sha512_etm", "aes192-ctr", "hmac-sha2-512-etm@openssh.com", "default none",
     kOddSize},
    {"aes256_ctr_sha256_etm", "aes256-ctr", "hmac-sha2-256-etm@openssh.com", "default none",
     kOddSize},
    {"aes256_ctr_sha1", "aes256-ctr", "hmac-sha1", "default none", kOddSize},
    {"aes128_cbc_sha256_etm", "aes128-cbc", "hmac-sha2-256-etm@openssh.com", "default none",
     kOddSize},
    {"aes256_cbc_sha1_etm", "aes256-cbc", "hmac-sha1-etm@openssh.com", "default none", kOddSize},
    {"aes192_cbc_sha512", "aes192-cbc", "hmac-sha2-512", "default none", kOddSize},
    {"3des_cbc_sha256", "3des-cbc", "hmac-sha2-256", "default none", kOddSize},
    {"chacha20_poly1305", "chacha20-poly1305@openssh.com", "hmac-sha2-256", "default none",
     kOddSize},
    {"aes128_gcm_rekey", "aes128-gcm@openssh.com", "hmac-sha2-256", "2M", kRekeySize},
    {"aes256_ctr_etm_rekey", "aes256-ctr", "hmac-sha2-256-etm@openssh.com", "2M", kRekeySize},
    {"chacha20_poly1305_rekey", "chacha20-poly1305@openssh.com", "hmac-sha2-256", "512K",
     kRekeySize},
};

// The four transfers of one file through the open session, then each copy checked.
void transfer_both_ways(const TempDir& dir, std::size_t size) {
  const std::string source = dir.file("source");
  const std::string content = pattern(size, size);
  fixtures::write_file(source, content);
  ASSERT_EQ(sftp_client_upload(source.c_str(), dir.file("up.sftp").c_str()), 0) << last_error();
  ASSERT_EQ(scp_client_upload(source.c_str(), dir.file("up.scp").c_str(), 0644), 0) << last_error();
  ASSERT_EQ(sftp_client_download(source.c_str(), dir.file("down.sftp").c_str()), 0) << last_error();
  ASSERT_EQ(scp_client_download(source.c_str(), dir.file("down.scp").c_str()), 0) << last_error();
  sftp_client_disconnect();

  for (const char* name : {"up.sftp", "up.scp", "down.sftp", "down.scp"})
    EXPECT_EQ(file_digest(dir.file(name)), digest(content)) << name;
}

class CipherRoundTrip : public testing::TestWithParam<CipherCase> {};

TEST_P(CipherRoundTrip, BothWaysOverSftpAndScp) {
  const CipherCase& c = GetParam();
  fixtures::SshdOptions options = plain_shell();
  options.extra_config.push_back(std::string("Ciphers ") + c.cipher);
  options.extra_config.push_back(std::string("MACs ") + c.mac);
  options.extra_config.push_back(std::string("RekeyLimit ") + c.rekey_limit);
  SshdServer server(options);
  TempDir dir;
  ASSERT_EQ(connect_to(server), 0) << last_error();
  transfer_both_ways(dir, c.size);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherRoundTrip, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CipherCase>& info) {
                           return std::string(info.param.name);
                         });

// dropbear on 127.0.0.1 with a key of the test's own. It reads only the login user's
// ~/.ssh/authorized_keys, so it runs in a private mount namespace in which a throwaway home is
// bound over the real one: the real home is never touched, and the binding ends with dropbear.
class Dropbear {
 public:
  static constexpr const char* kBinary = "/usr/sbin/dropbear";
  static bool usable() { return ::geteuid() == 0 && ::access(kBinary, X_OK) == 0; }

  Dropbear() : port_(fixtures::free_port()) {
    const std::string home = dir_.file("home");
    const auto run = [](const std::vector<std::string>& argv) {
      const fixtures::CommandResult r = fixtures::run_command(argv);
      if (r.exit_code != 0) throw std::runtime_error(argv[0] + ": " + r.output);
    };
    run({"mkdir", "-m", "700", "-p", home + "/.ssh"});
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key()});
    run({"cp", key() + ".pub", home + "/.ssh/authorized_keys"});
    run({"dropbearkey", "-t", "ed25519", "-f", dir_.file("host_ed25519")});
    const std::string script = "mount --bind \"$1\" \"$2\" && exec " + std::string(kBinary) +
                               " -F -E -e -s -p 127.0.0.1:" + std::to_string(port_) +
                               " -r \"$3\" 2>\"$4\"";
    const std::vector<std::string> argv = {"unshare",
                                           "--mount",
                                           "--propagation",
                                           "private",
                                           "sh",
                                           "-c",
                                           script,
                                           "sh",
                                           home,
                                           ::getpwuid(::getuid())->pw_dir,
                                           dir_.file("host_ed25519"),
                                           dir_.file("log")};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::setenv("SHLVL", "1", 1);  // bash skips the account's rc files for scp (plain_shell())
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ < 0 || !listening()) {
      stop();
      throw std::runtime_error("dropbear did not start: " + fixtures::read_file(dir_.file("log")));
    }
  }
  ~Dropbear() { stop(); }
  Dropbear(const Dropbear&) = delete;
  Dropbear& operator=(const Dropbear&) = delete;

  int port() const { return port_; }
  std::string key() const { return dir_.file("id_ed25519"); }

 private:
  // Bounded: a listening server accepts within the start-up time.
  bool listening() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::killpg(pid_, SIGKILL);  // the listener and its connection processes
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

TEST(CipherRoundTripDropbear, BothWaysOverSftpAndScp) {
  if (!Dropbear::usable()) GTEST_SKIP() << "dropbear (Debian's dropbear-bin) is not installed";
  Dropbear server;
  TempDir dir;
  const json config = with_timeout({{"host", "127.0.0.1"},
                                    {"port", server.port()},
                                    {"user", ::getpwuid(::getuid())->pw_name},
                                    {"private_key", server.key()}},
                                   kTimeoutMs);
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  transfer_both_ways(dir, kOddSize);
}

}  // namespace
