// Every cipher and MAC pair the library may negotiate moves files byte for byte both ways over
// SFTP and SCP. The server offers exactly one pair, so the session can only use that one; the
// rekey cases force several key exchanges in the middle of one transfer. dropbear, where it is
// installed, is the other end of the same transfers with the cipher our order picks there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/process_util.h"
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

TEST(CipherRoundTripDropbear, BothWaysOverSftpAndScp) {
  if (!fixtures::DropbearServer::available())
    GTEST_SKIP() << "dropbear (Debian's dropbear-bin) is not installed";
  fixtures::DropbearServer server;
  TempDir dir;
  const json config =
      with_timeout({{"host", server.host()},
                    {"port", server.port()},
                    {"user", server.user()},
                    {"private_key", fixtures::detail::client_key_path("id_ed25519")}},
                   kTimeoutMs);
  ASSERT_EQ(library_support::connect(config), 0) << last_error();
  transfer_both_ways(dir, kOddSize);
}

}  // namespace
