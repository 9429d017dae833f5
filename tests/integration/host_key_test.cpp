// Host-key checks against a real sshd with ed25519, ecdsa and rsa host keys: SHA-256 pins and
// OpenSSH known_hosts files (plain and hashed names, ports, several key types, changed and revoked
// keys, new hosts, unreadable and untidy files). Every refusal must come before any credential.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "fixtures/host_keys.h"
#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::HostKeyType;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::info;
using library_support::json;
using library_support::last_error;

constexpr unsigned kExistingFileMode = 0640;
constexpr unsigned kCreatedFileMode = 0600;

unsigned file_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void write_known_hosts(const std::string& path, const std::string& content) {
  fixtures::write_file(path, content);
  ::chmod(path.c_str(), kExistingFileMode);
}

std::string flip_case_of_one_letter(std::string fingerprint) {
  for (std::size_t i = sizeof "SHA256:" - 1; i < fingerprint.size(); ++i) {
    const char c = fingerprint[i];
    if (c >= 'a' && c <= 'z') return fingerprint.replace(i, 1, 1, static_cast<char>(c - 32));
    if (c >= 'A' && c <= 'Z') return fingerprint.replace(i, 1, 1, static_cast<char>(c + 32));
  }
  return fingerprint;
}

// An ed25519 key that is not the server's, under the server's name.
std::string other_ed25519_line(const SshdServer& server) {
  std::string pub = fixtures::read_file(server.key_ed25519() + ".pub");
  pub = pub.substr(0, pub.rfind(' '));
  return fixtures::known_hosts_name(server) + " " + pub + "\n";
}

enum class Appended { Nothing, PlainLine, HashedLine };

struct Context {
  const SshdServer& server;
  std::string file;  // the known_hosts path given to the library
  json& config;
};

struct HostKeyCase {
  const char* label;
  HostKeyType server_keys;
  std::function<void(Context&)> setup;  // writes the file and sets the configuration keys
  // The message of a refusal, or "" when the connect must succeed.
  std::function<std::string(const Context&)> refusal;
  HostKeyType presented;  // the key the server must show
  Appended appended = Appended::Nothing;
  bool file_created = false;  // the file did not exist before
};

std::string port_of(const Context& c) { return std::to_string(c.server.port()); }
std::string not_in(const Context& c) {
  return "host 127.0.0.1:" + port_of(c) + " is not in " + c.file;
}
std::string changed(const Context& c) {
  return "host key of 127.0.0.1:" + port_of(c) + " has changed: it does not match " + c.file;
}
std::string pin_mismatch(const Context& c) {
  return "host key of 127.0.0.1:" + port_of(c) + " does not match the expected fingerprint";
}
std::string revoked(const Context& c) {
  return "host key of 127.0.0.1:" + port_of(c) + " is revoked in " + c.file;
}
std::string accepted(const Context&) { return ""; }

void known(Context& c, const std::string& content) {
  write_known_hosts(c.file, content);
  c.config["known_hosts"] = c.file;
}

const HostKeyCase kCases[] = {
    {"sha256_pin_right", HostKeyType::Ed25519,
     [](Context& c) {
       c.config["fingerprint"] = host_key_sha256_fingerprint(c.server, HostKeyType::Ed25519);
     },
     accepted, HostKeyType::Ed25519},
    {"sha256_pin_wrong", HostKeyType::Ed25519,
     [](Context& c) {
       c.config["fingerprint"] = host_key_sha256_fingerprint(c.server, HostKeyType::Rsa);
     },
     pin_mismatch, HostKeyType::Ed25519},
    {"sha256_pin_wrong_case", HostKeyType::Ed25519,
     [](Context& c) {
       c.config["fingerprint"] =
           flip_case_of_one_letter(host_key_sha256_fingerprint(c.server, HostKeyType::Ed25519));
     },
     pin_mismatch, HostKeyType::Ed25519},
    {"plain_name", HostKeyType::All,
     [](Context& c) { known(c, known_hosts_line(c.server, HostKeyType::Ed25519)); }, accepted,
     HostKeyType::Ed25519},
    {"hashed_name", HostKeyType::All,
     [](Context& c) {
       known(c, known_hosts_line(c.server, HostKeyType::Ed25519));
       fixtures::hash_known_hosts_file(c.file);
     },
     accepted, HostKeyType::Ed25519},
    {"name_in_a_list_among_other_hosts", HostKeyType::All,
     [](Context& c) {
       known(c, "example.org,[127.0.0.1]:1 " + host_key_entry(c.server, HostKeyType::Rsa) + "\n" +
                    "example.org," + known_hosts_name(c.server) + " " +
                    host_key_entry(c.server, HostKeyType::Ecdsa) + "\n");
     },
     accepted, HostKeyType::Ecdsa},
    {"wrong_port", HostKeyType::All,
     [](Context& c) {
       known(c, "[127.0.0.1]:" + std::to_string(c.server.port() + 1) + " " +
                    host_key_entry(c.server, HostKeyType::Ed25519) + "\n");
     },
     not_in, HostKeyType::Ecdsa},
    {"name_without_the_port", HostKeyType::All,
     [](Context& c) {
       known(c, "127.0.0.1 " + host_key_entry(c.server, HostKeyType::Ed25519) + "\n");
     },
     not_in, HostKeyType::Ecdsa},
    {"only_rsa_known_handshake_picks_rsa", HostKeyType::All,
     [](Context& c) { known(c, known_hosts_line(c.server, HostKeyType::Rsa)); }, accepted,
     HostKeyType::Rsa},
    {"only_ecdsa_known_handshake_picks_ecdsa", HostKeyType::All,
     [](Context& c) {
       known(c, known_hosts_line(c.server, HostKeyType::Ecdsa));
       fixtures::hash_known_hosts_file(c.file);
     },
     accepted, HostKeyType::Ecdsa},
    {"several_keys_for_the_host", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, other_ed25519_line(c.server) + known_hosts_line(c.server, HostKeyType::Rsa) +
                    known_hosts_line(c.server, HostKeyType::Ed25519));
     },
     accepted, HostKeyType::Ed25519},
    {"changed_key", HostKeyType::Ed25519,
     [](Context& c) { known(c, other_ed25519_line(c.server)); }, changed, HostKeyType::Ed25519},
    {"changed_key_is_not_replaced_even_when_accepting", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, other_ed25519_line(c.server));
       c.config["accept_new_host_key"] = true;
     },
     changed, HostKeyType::Ed25519},
    {"revoked_key", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, known_hosts_line(c.server, HostKeyType::Ed25519) + "@revoked " +
                    known_hosts_line(c.server, HostKeyType::Ed25519));
     },
     [](const Context& c) {
       return "host key of 127.0.0.1:" + port_of(c) + " is revoked in " + c.file;
     },
     HostKeyType::Ed25519},
    {"key_revoked_for_every_host", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, known_hosts_line(c.server, HostKeyType::Ed25519) + "@revoked * " +
                    host_key_entry(c.server, HostKeyType::Ed25519) + "\n");
       c.config["accept_new_host_key"] = true;
     },
     [](const Context& c) {
       return "host key of 127.0.0.1:" + port_of(c) + " is revoked in " + c.file;
     },
     HostKeyType::Ed25519},
    // A NUL byte (zero-filled blocks after a crash) spoils its own line and no other.
    {"nul_line_hides_no_revocation", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, other_ed25519_line(c.server).insert(10, 1, '\0') + "@revoked " +
                    known_hosts_line(c.server, HostKeyType::Ed25519) +
                    known_hosts_line(c.server, HostKeyType::Ed25519));
     },
     revoked, HostKeyType::Ed25519},
    {"nul_line_hides_no_known_key_from_acceptance", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, std::string("#\0\n", 3) + known_hosts_line(c.server, HostKeyType::Ed25519));
       c.config["accept_new_host_key"] = true;
     },
     accepted, HostKeyType::Ed25519},
    {"zero_filled_block_before_the_known_key", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, std::string(4096, '\0') + "\n" + known_hosts_line(c.server, HostKeyType::Ed25519));
       c.config["accept_new_host_key"] = true;
     },
     accepted, HostKeyType::Ed25519},
    {"over_long_line_hides_no_changed_key", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, "# " + std::string(9000, 'x') + "\n" + other_ed25519_line(c.server));
       c.config["accept_new_host_key"] = true;
     },
     changed, HostKeyType::Ed25519},
    {"unknown_host", HostKeyType::Ed25519, [](Context& c) { known(c, "# nothing yet\n"); }, not_in,
     HostKeyType::Ed25519},
    {"unknown_host_without_a_file", HostKeyType::Ed25519,
     [](Context& c) { c.config["known_hosts"] = c.file; }, not_in, HostKeyType::Ed25519},
    {"unknown_host_accepted_is_appended", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, "example.org " + host_key_entry(c.server, HostKeyType::Rsa));  // no final newline
       c.config["accept_new_host_key"] = true;
     },
     accepted, HostKeyType::Ed25519, Appended::PlainLine},
    {"unknown_host_accepted_hashed", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, "");
       c.config["accept_new_host_key"] = true;
       c.config["hash_known_hosts"] = true;
     },
     accepted, HostKeyType::Ed25519, Appended::HashedLine},
    {"unknown_host_accepted_creates_the_file", HostKeyType::Ecdsa,
     [](Context& c) {
       c.config["known_hosts"] = c.file;
       c.config["accept_new_host_key"] = true;
     },
     accepted, HostKeyType::Ecdsa, Appended::PlainLine, true},
    {"accepted_only_when_the_pin_holds_too", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, "");
       c.config["accept_new_host_key"] = true;
       c.config["fingerprint"] = host_key_sha256_fingerprint(c.server, HostKeyType::Rsa);
     },
     pin_mismatch, HostKeyType::Ed25519},
    {"accepted_with_the_pin_of_the_key_shown", HostKeyType::All,
     [](Context& c) {
       known(c, "");
       c.config["accept_new_host_key"] = true;
       // What a host does after showing the user the key: store exactly that key. Without
       // a listed key type the server shows the one libssh2 asks for first.
       c.config["fingerprint"] = host_key_sha256_fingerprint(c.server, HostKeyType::Ecdsa);
     },
     accepted, HostKeyType::Ecdsa, Appended::PlainLine},
    {"garbage_lines_are_passed_over", HostKeyType::All,
     [](Context& c) {
       known(c, "this is not an entry\n\n   \t\n# comment\n|1|broken|hash ssh-ed25519 AAAA\n" +
                    std::string(9000, 'x') + "\n@cert-authority * " +
                    host_key_entry(c.server, HostKeyType::Rsa) + "\n" + "[127.0.0.1]:" +
                    port_of(c) + " ssh-ed25519 not-base64\n" + known_hosts_name(c.server) + "\t" +
                    host_key_entry(c.server, HostKeyType::Ed25519) + " a comment\r\n");
     },
     accepted, HostKeyType::Ed25519},
    {"file_of_nothing_but_garbage", HostKeyType::Ed25519,
     [](Context& c) {
       known(c, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
     },
     [](const Context& c) { return "known_hosts file '" + c.file + "' holds no host key entry"; },
     HostKeyType::All},
    {"unreadable_file", HostKeyType::Ed25519,
     [](Context& c) {
       ::mkdir(c.file.c_str(), 0700);  // reading a folder fails, even for root
       c.config["known_hosts"] = c.file;
     },
     [](const Context& c) { return "cannot read known_hosts file '" + c.file + "'"; },
     HostKeyType::All},
};

class HostKeyTable : public testing::TestWithParam<HostKeyCase> {};

TEST_P(HostKeyTable, ChecksBeforeAnyCredential) {
  const HostKeyCase& t = GetParam();
  SshdServer server(t.server_keys);
  TempDir dir;
  json config = ConfigJson::sshd_key_config(server, server.key_ed25519());
  Context c{server, dir.file("known_hosts"), config};
  t.setup(c);
  struct stat st {};
  const bool existed = ::stat(c.file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const std::string before = existed ? fixtures::read_file(c.file) : "";
  const unsigned mode_before = file_mode(c.file);
  if (t.file_created) ASSERT_FALSE(existed);

  const std::string refusal = t.refusal(c);
  const int result = sftp_client_connect(config.dump().c_str());
  const json d = info();
  if (refusal.empty()) {
    ASSERT_EQ(result, 0) << last_error();
    EXPECT_EQ(d["auth"], "publickey");
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(last_error(), refusal);
    EXPECT_EQ(d["connected"], false);
    EXPECT_EQ(d["auth"], "") << "a credential was offered";
    EXPECT_EQ(server.log_text().find("publickey"), std::string::npos) << server.log_text();
    EXPECT_EQ(json::parse(sftp_client_get_log()), json::array());
  }
  // The presented key is described whether or not it passed.
  if (t.presented == HostKeyType::All) {
    EXPECT_EQ(d["host_key_type"], "");
    EXPECT_EQ(d["fingerprint_sha256"], "");
  } else {
    EXPECT_EQ(d["host_key_type"], fixtures::host_key_type_name(t.presented));
    EXPECT_EQ(d["fingerprint_sha256"], host_key_sha256_fingerprint(server, t.presented));
    EXPECT_EQ(d["fingerprint"], server.host_key_sha1_fingerprint(t.presented));
  }

  if (t.file_created) {
    EXPECT_EQ(file_mode(c.file), kCreatedFileMode);
  } else if (existed) {
    EXPECT_EQ(file_mode(c.file), mode_before);
  }
  const std::string after =
      ::stat(c.file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? fixtures::read_file(c.file) : "";
  const std::string separator = before.empty() || before.back() == '\n' ? "" : "\n";
  switch (t.appended) {
    case Appended::Nothing:
      EXPECT_EQ(after, before);
      break;
    case Appended::PlainLine:
      EXPECT_EQ(after, before + separator + known_hosts_line(server, t.presented));
      break;
    case Appended::HashedLine: {
      ASSERT_EQ(after.compare(0, before.size(), before), 0);
      const std::string line = after.substr(before.size() + separator.size());
      EXPECT_EQ(line.rfind("|1|", 0), 0u) << line;
      EXPECT_EQ(line.find(fixtures::known_hosts_name(server)), std::string::npos) << line;
      const std::string tail = " " + host_key_entry(server, t.presented) + "\n";
      ASSERT_GE(line.size(), tail.size());
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
      break;
    }
  }
  if (t.appended != Appended::Nothing) {
    // OpenSSH finds the entry, and the next connect needs no acceptance.
    const auto found = fixtures::run_command(
        {"/usr/bin/ssh-keygen", "-F", fixtures::known_hosts_name(server), "-f", c.file});
    EXPECT_EQ(found.exit_code, 0) << found.output;
    json again = ConfigJson::sshd_key_config(server, server.key_ed25519());
    again["known_hosts"] = c.file;
    EXPECT_EQ(sftp_client_connect(again.dump().c_str()), 0) << last_error();
    EXPECT_EQ(fixtures::read_file(c.file), after);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostKeyTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A host that passes none of the new keys sees the description it always did; one that does sees
// the two members after all the others.
TEST(HostKeyDescription, MembersOnlyWhenTheLastConnectCheckedHostKeys) {
  SshdServer server(HostKeyType::Rsa);
  const json plain = ConfigJson::sshd_key_config(server, server.key_ed25519());
  const std::vector<std::string> classic = {"connected", "host",        "port", "user",
                                            "banner",    "fingerprint", "home", "auth"};
  auto member_names = [] {
    std::vector<std::string> names;
    const auto description = nlohmann::ordered_json::parse(sftp_client_session_info());
    for (const auto& member : description.items()) names.push_back(member.key());
    return names;
  };
  ASSERT_EQ(sftp_client_connect(plain.dump().c_str()), 0) << last_error();
  EXPECT_EQ(member_names(), classic);

  json pinned = plain;
  pinned["fingerprint"] = host_key_sha256_fingerprint(server, HostKeyType::Rsa);
  ASSERT_EQ(sftp_client_connect(pinned.dump().c_str()), 0) << last_error();
  std::vector<std::string> extended = classic;
  extended.insert(extended.end(), {"host_key_type", "fingerprint_sha256"});
  EXPECT_EQ(member_names(), extended);
  EXPECT_EQ(info()["host_key_type"], "ssh-rsa");

  // Still there after a disconnect, and gone after a connect that asks for no host-key check,
  // even one that fails before the handshake.
  sftp_client_disconnect();
  EXPECT_EQ(member_names(), extended);
  // A checking connect that fails before any key is presented shows no key, not the last one.
  json pinned_unreachable = pinned;
  pinned_unreachable["port"] = fixtures::closed_port();
  EXPECT_EQ(sftp_client_connect(pinned_unreachable.dump().c_str()), -1);
  EXPECT_EQ(member_names(), extended);
  EXPECT_EQ(info()["host_key_type"], "");
  EXPECT_EQ(info()["fingerprint_sha256"], "");
  json unreachable = plain;
  unreachable["port"] = fixtures::closed_port();
  EXPECT_EQ(sftp_client_connect(unreachable.dump().c_str()), -1);
  EXPECT_EQ(member_names(), classic);

  // The SHA-1 pin keeps its exact rule and shows no new members.
  json sha1 = plain;
  sha1["fingerprint"] = server.host_key_sha1_fingerprint(HostKeyType::Rsa);
  ASSERT_EQ(sftp_client_connect(sha1.dump().c_str()), 0) << last_error();
  EXPECT_EQ(member_names(), classic);
}

}  // namespace
