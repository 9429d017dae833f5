// An OpenSSH user certificate logs in as the public half of its key, against an sshd that trusts
// the user CA (TrustedUserCAKeys) and knows none of the keys themselves: given as a file
// ("certificate") or as text ("public_key_data" with "private_key_data"). A certificate from a
// CA the server does not trust, or none at all, is refused like any key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/transfer_support.h"

namespace {

using fixtures::SshdServer;
using fixtures::TempDir;
using namespace transfer_support;

constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

void keygen(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kKeygen, "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fixtures::CommandResult r = fixtures::run_command(argv);
  ASSERT_EQ(r.exit_code, 0) << r.output;
}

// The CAs and the user keys, made once for the whole suite; none of the keys is authorized.
struct Keys {
  TempDir dir;
  std::string ca() const { return dir.file("ca"); }
  std::string other_ca() const { return dir.file("other_ca"); }
  std::string key(const std::string& type) const { return dir.file("id_" + type); }
  // Signed for user by the trusted CA, or by the other one.
  std::string certificate(const std::string& type, bool trusted) const {
    return key(type) + (trusted ? "" : "-other") + "-cert.pub";
  }
  // The RSA key's certificate for the scripted server's user, from the trusted CA.
  std::string script_certificate() const { return key("rsa") + "-script-cert.pub"; }
};

const char* const kKeyTypes[] = {"ed25519", "rsa", "ecdsa"};

class CertificateLogin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = std::make_unique<Keys>();
    keygen({"-t", "ed25519", "-N", "", "-f", keys_->ca()});
    keygen({"-t", "ed25519", "-N", "", "-f", keys_->other_ca()});
    const std::string user = SshdServer().user();
    for (const std::string type : kKeyTypes) {
      keygen({"-t", type, "-N", "", "-f", keys_->key(type)});
      keygen({"-s", keys_->ca(), "-I", "tarnwick-" + type, "-n", user, "-V", "-5m:+1h",
              keys_->key(type) + ".pub"});
      // ssh-keygen names the certificate after the key: copy the key for the other CA's.
      const std::string other = keys_->key(type) + "-other";
      fixtures::write_file(other + ".pub", fixtures::read_file(keys_->key(type) + ".pub"));
      keygen({"-s", keys_->other_ca(), "-I", "other-" + type, "-n", user, "-V", "-5m:+1h",
              other + ".pub"});
    }
    const std::string script = keys_->key("rsa") + "-script";
    fixtures::write_file(script + ".pub", fixtures::read_file(keys_->key("rsa") + ".pub"));
    keygen({"-s", keys_->ca(), "-I", "script-rsa", "-n", fixtures::kScriptUser, "-V", "-5m:+1h",
            script + ".pub"});
  }
  static void TearDownTestSuite() { keys_.reset(); }

  static fixtures::SshdOptions trusting_ca() {
    fixtures::SshdOptions options = plain_shell();
    options.extra_config.push_back("TrustedUserCAKeys " + keys_->ca() + ".pub");
    return options;
  }

  static std::unique_ptr<Keys> keys_;
};

std::unique_ptr<Keys> CertificateLogin::keys_;

TEST_F(CertificateLogin, TrustedCertificateLogsIn) {
  SshdServer server(trusting_ca());
  for (const std::string type : kKeyTypes) {
    for (const bool as_text : {false, true}) {
      SCOPED_TRACE(type + (as_text ? " as text" : " as files"));
      json config = config_for(server, kTimeoutMs);
      config.erase("private_key");
      if (as_text) {
        config["private_key_data"] = fixtures::read_file(keys_->key(type));
        config["public_key_data"] = fixtures::read_file(keys_->certificate(type, true));
      } else {
        config["private_key"] = keys_->key(type);
        config["certificate"] = keys_->certificate(type, true);
      }
      ASSERT_EQ(library_support::connect(config), 0) << last_error() << server.log_text();
      EXPECT_EQ(library_support::info()["auth"], "publickey");
      // A session that works: a listing of the home folder.
      EXPECT_EQ(json::parse(sftp_client_list_dir(".")).is_array(), true);
      sftp_client_disconnect();
    }
  }
  EXPECT_EQ(fixtures::count_of(server.log_text(), "ED25519-CERT"), 2u) << server.log_text();
  EXPECT_EQ(fixtures::count_of(server.log_text(), "RSA-CERT"), 2u) << server.log_text();
  EXPECT_EQ(fixtures::count_of(server.log_text(), "ECDSA-CERT"), 2u) << server.log_text();
}

// Each is refused with the login's message and line: a certificate from another CA, the key
// without its certificate, and a certificate file that cannot be read. A FIFO with no writer and
// an endless device are refused by their type, before anything could wait on them or read on.
TEST_F(CertificateLogin, UntrustedOrMissingCertificateIsRefused) {
  SshdServer server(trusting_ca());
  const std::string refused = "authentication failed for user '" + server.user() + "' (publickey)";
  const std::string fifo = keys_->dir.file("fifo-cert.pub");
  make_fifo(fifo);
  struct Case {
    const char* label;
    std::string certificate;  // empty: none given
  } cases[] = {{"another CA's", keys_->certificate("ed25519", false)},
               {"none", ""},
               {"a missing file", keys_->dir.file("no-such-cert.pub")},
               {"a FIFO", fifo},
               {"an endless device", "/dev/zero"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sftp_client_clear_log();
    json config = config_for(server, kTimeoutMs);
    config["private_key"] = keys_->key("ed25519");
    if (!c.certificate.empty()) config["certificate"] = c.certificate;
    EXPECT_EQ(library_support::connect(config), -1);
    EXPECT_EQ(last_error(), refused);
    EXPECT_EQ(library_support::log_lines(),
              json::array({"AUTH FAILED " + server.user() +
                           "@127.0.0.1:" + std::to_string(server.port())}));
  }
}

// OpenSSH before 7.8 takes RSA certificates with SHA-1 signatures only, so libssh2 offers such a
// server the certificate's own algorithm. Finding that out compared the wrong memory with the
// name and then left the filtered list of signature algorithms unfreed at every such login
// (third_party/libssh2/patches/0033-userauth-old-openssh-rsa-cert.patch): the leak checker of
// the sanitizer builds fails this test without the fix.
TEST_F(CertificateLogin, RsaCertificateLogsInToAnOldOpenSsh) {
  const std::string authorized = keys_->dir.file("script_authorized_keys");
  fixtures::write_file(authorized, "cert-authority " + fixtures::read_file(keys_->ca() + ".pub"));
  fixtures::ScriptServer server(fixtures::ScriptMode::OldOpenSsh, std::nullopt, authorized);
  const json config = {{"host", server.host()},
                       {"port", server.port()},
                       {"user", server.user()},
                       {"timeout_ms", kTimeoutMs},
                       {"private_key", keys_->key("rsa")},
                       {"certificate", keys_->script_certificate()}};
  ASSERT_EQ(library_support::connect(config), 0) << last_error() << server.log_text();
  EXPECT_EQ(library_support::info()["banner"], "SSH-2.0-OpenSSH_7.7");
  EXPECT_EQ(library_support::info()["auth"], "publickey");
  sftp_client_disconnect();
}

}  // namespace
