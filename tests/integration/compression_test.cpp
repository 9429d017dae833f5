// "compression": true asks for zlib@openssh.com as ssh -C does; OpenSSH's sshd takes it, and
// files then travel compressed both ways and arrive whole. Without the key nothing is compressed.
#include <gtest/gtest.h>

#include <string>

#include "integration/transfer_support.h"

namespace {

using fixtures::SshdServer;
using fixtures::TempDir;
using namespace transfer_support;

// sshd at DEBUG1 names the methods of each direction once the key exchange has chosen them, and
// says when it starts compressing (for zlib@openssh.com: once the login is through).
fixtures::SshdOptions logging_kex() {
  fixtures::SshdOptions options = plain_shell();
  options.extra_config.push_back("LogLevel DEBUG1");
  return options;
}

std::size_t directions_with(const SshdServer& server, const std::string& method) {
  return fixtures::count_of(server.log_text(), "compression: " + method + " [preauth]");
}

bool compresses(const SshdServer& server) {
  return fixtures::count_of(server.log_text(), "Enabling compression at level") > 0;
}

// The key off (left out) and on, as the key exchange shows them.
TEST(Compression, NegotiatedOnlyWhenAsked) {
  struct Case {
    const char* label;
    bool ask;
    const char* method;
  } cases[] = {{"left out", false, "none"}, {"asked for", true, "zlib@openssh.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SshdServer server(logging_kex());
    json config = config_for(server, kTimeoutMs);
    if (c.ask) config["compression"] = true;
    ASSERT_EQ(library_support::connect(config), 0) << last_error();
    sftp_client_disconnect();
    // Both directions: client to server and server to client.
    EXPECT_EQ(directions_with(server, c.method), 2u) << server.log_text();
    EXPECT_EQ(compresses(server), c.ask);
  }
}

class CompressedTransfer : public testing::TestWithParam<Protocol> {};

// Half compressible (text), half not (a pattern), so both of zlib's paths are crossed.
TEST_P(CompressedTransfer, RoundTripsWhole) {
  SshdServer server(logging_kex());
  TempDir dir;
  std::string content;
  while (content.size() < 1024 * 1024) content += "a line of text that compresses well\n";
  content += pattern(1024 * 1024 + 123);
  const std::string source = dir.file("source.bin");
  fixtures::write_file(source, content);
  json config = config_for(server, kTimeoutMs);
  config["compression"] = true;
  ASSERT_EQ(library_support::connect(config), 0) << last_error();

  const std::string remote = dir.file("remote.bin");
  const std::string back = dir.file("back.bin");
  ASSERT_EQ(GetParam().upload(source.c_str(), remote.c_str()), 0) << last_error();
  ASSERT_EQ(GetParam().download(remote.c_str(), back.c_str()), 0) << last_error();
  sftp_client_disconnect();
  EXPECT_EQ(file_digest(remote), digest(content));
  EXPECT_EQ(file_digest(back), digest(content));
  EXPECT_EQ(directions_with(server, "zlib@openssh.com"), 2u) << server.log_text();
  EXPECT_TRUE(compresses(server));
}

INSTANTIATE_TEST_SUITE_P(Protocols, CompressedTransfer, testing::Values(kSftp, kScp),
                         protocol_name);

}  // namespace
