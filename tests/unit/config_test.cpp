#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "session/config/config.h"

namespace {

using tarnwick::ConnectionConfig;
using tarnwick::parse_config;

struct Parsed {
  int32_t status;
  std::string error;
  std::string host, user, password, private_key, passphrase, fingerprint;
  int32_t port, timeout_ms;
};

Parsed parse(const char* text) {
  tarnwick::clear_error();
  ConnectionConfig c;
  const int32_t status = parse_config(text, c);
  return {status,        tarnwick::g_error, c.host,        c.user, c.password,
          c.private_key, c.passphrase,      c.fingerprint, c.port, c.timeout_ms};
}

struct FailCase {
  const char* text;
  const char* message;
};

class ConfigRejected : public testing::TestWithParam<FailCase> {};

TEST_P(ConfigRejected, WithItsMessage) {
  const Parsed p = parse(GetParam().text);
  EXPECT_EQ(p.status, -1) << GetParam().text;
  EXPECT_EQ(p.error, GetParam().message) << GetParam().text;
}

// One message for several causes: blank text, a value that is not an object, unbalanced brackets,
// a bad escape or control byte, and too many tokens.
constexpr const char kNotObject[] = "config_json is not a JSON object";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRejected,
    testing::Values(FailCase{"", "config_json is required"}, FailCase{"{}", "'host' is required"},
                    FailCase{"{\"host\"}", "'host' is required"},
                    FailCase{"{\"host\":\"h\"}", "'user' is required"},
                    FailCase{"{\"host\":\"\",\"user\":\"u\"}", "'host' is required"},
                    FailCase{"   ", kNotObject}, FailCase{"[]", kNotObject},
                    FailCase{"\"host\"", kNotObject}, FailCase{"{\"host\":\"h\"", kNotObject},
                    FailCase{"{\"host\":\"h\",\"user\":\"u\"}]", kNotObject},
                    FailCase{"{\"host\":\"h\",\"user\":\"u\"}}", kNotObject},
                    FailCase{"{\"host\":\"h\\q\",\"user\":\"u\"}", kNotObject},
                    FailCase{"{\"host\":h\x01,\"user\":\"u\"}", kNotObject},
                    FailCase{"{host:\"h\",user:\"u\"}", "'host' is required"},
                    FailCase{"{\"Host\":\"h\",\"user\":\"u\"}", "'host' is required"},
                    FailCase{"{\"x\":\"host\"}", "'host' is required"},
                    FailCase{"{\"host\":\"h\",\"user\":\"u\",\"password\":\"a\\u0000b\"}",
                             "'password' holds an escape that decodes to NUL or to an unpaired "
                             "surrogate"},
                    FailCase{"{\"host\":\"h\",\"user\":\"u\",\"passphrase\":\"\\ud800x\"}",
                             "'passphrase' holds an escape that decodes to NUL or to an unpaired "
                             "surrogate"},
                    FailCase{"{\"host\":\"h\",\"user\":\"\\udc00\"}",
                             "'user' holds an escape that decodes to NUL or to an unpaired "
                             "surrogate"}));

TEST(ConfigRejected, NullText) {
  ConnectionConfig c;
  tarnwick::clear_error();
  EXPECT_EQ(parse_config(nullptr, c), -1);
  EXPECT_STREQ(tarnwick::g_error, "config_json is required");
}

TEST(ConfigTokens, SixtyFourTokensAreTheLimit) {
  // Builds n members, host and user being the first two, hence the start at 2. The object takes
  // one token and each member two, so the total is 2n + 1: it steps from 63 to 65 and cannot hit
  // 64 itself.
  auto members = [](int n) {
    std::string text = "{\"host\":\"h\",\"user\":\"u\"";
    for (int i = 2; i < n; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
  };
  EXPECT_EQ(parse(members(31).c_str()).status, 0);  // 63 tokens
  const Parsed over = parse(members(32).c_str());   // 65 tokens
  EXPECT_EQ(over.status, -1);
  EXPECT_EQ(over.error, kNotObject);
}

TEST(ConfigValues, DefaultsAndUnquotedValues) {
  const Parsed d = parse("{\"host\":\"h\",\"user\":\"u\"}");
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.port, 22);
  EXPECT_EQ(d.timeout_ms, 15000);
  EXPECT_EQ(d.password, "");
  EXPECT_EQ(d.error, "");

  const Parsed u = parse("{\"host\":192.0.2.10,\"user\":admin,\"port\":2222}");
  EXPECT_EQ(u.host, "192.0.2.10");
  EXPECT_EQ(u.user, "admin");
  EXPECT_EQ(u.port, 2222);

  // Keys inside nested objects are matched too, so the port within opts counts. A host whose value
  // is an object receives that object's raw text.
  const Parsed nested = parse("{\"host\":{\"a\":1},\"user\":\"u\",\"opts\":{\"port\":2222}}");
  EXPECT_EQ(nested.host, "{\"a\":1}");
  EXPECT_EQ(nested.port, 2222);

  // The first of two equal keys wins.
  const Parsed twice = parse("{\"host\":\"first\",\"host\":\"second\",\"user\":\"u\"}");
  EXPECT_EQ(twice.host, "first");

  // A second object after the first is searched as well, whereas a stray closing bracket there is
  // refused.
  const Parsed after = parse("{\"host\":\"h\"} {\"user\":\"u\"}");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.user, "u");

  const Parsed loose = parse("{\"host\":\"h\",,\"user\":\"u\",}");
  EXPECT_EQ(loose.status, 0);
  EXPECT_EQ(loose.user, "u");

  // An overlong host is cut to 255 bytes without an error, unlike the paths in PathsAreNeverCut.
  EXPECT_EQ(parse(("{\"host\":\"" + std::string(300, 'x') + "\",\"user\":\"u\"}").c_str()).host,
            std::string(255, 'x'));
}

// In each text a value spells the name of a real key and stands before that key. A search that
// compared every string would stop at the value: in the last text it would then take the key
// "host" for the host's value, giving "host" instead of "h".
TEST(ConfigValues, AValueIsNeverTakenForAKey) {
  const Parsed p = parse("{\"user\":\"port\",\"port\":2222,\"host\":\"h\"}");
  EXPECT_EQ(p.user, "port");
  EXPECT_EQ(p.port, 2222);
  const Parsed q = parse("{\"password\":\"host\",\"host\":\"example.org\",\"user\":\"u\"}");
  EXPECT_EQ(q.host, "example.org");
  EXPECT_EQ(q.password, "host");
  const Parsed r = parse("{\"user\":\"host\",\"host\":\"h\"}");
  EXPECT_EQ(r.user, "host");
  EXPECT_EQ(r.host, "h");
}

// jsmn does not insist on the colon: the value is then the key's next sibling instead of its
// child, and it is still that key's value, never a key of its own.
TEST(ConfigValues, AKeyWithoutItsColonStillHasItsValue) {
  struct Case {
    const char* text;
    const char* host;
    const char* user;
    int32_t port;
  };
  // Port 22 means that no port was read. In the row with the bare port key, taking the next string
  // as its value would use up the host key, so it is the status and the host that prove the
  // pairing.
  for (const Case c : {
           Case{"{\"host\" \"h\",\"user\":\"u\"}", "h", "u", 22},
           Case{"{\"host\" \"h\" \"user\" \"u\"}", "h", "u", 22},
           Case{"{\"user\" \"host\",\"host\" \"h\"}", "h", "host", 22},
           Case{"{\"host\":\"h\" \"user\":\"u\" \"port\" 2222}", "h", "u", 2222},
           Case{"{\"host\":\"h\",\"user\":\"u\",\"opts\" {\"port\" 2222}}", "h", "u", 2222},
           // A key left without a value does not swallow the next key.
           Case{"{\"x\",\"host\":\"h\",\"user\":\"u\"}", "h", "u", 22},
           Case{"{\"port\",\"host\":\"h\",\"user\":\"u\"}", "h", "u", 22},
       }) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.status, 0) << c.text << ": " << p.error;
    EXPECT_EQ(p.host, c.host) << c.text;
    EXPECT_EQ(p.user, c.user) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
  }
  // A value is still never a key, with or without colons.
  EXPECT_EQ(parse("{\"x\" \"host\",\"user\":\"u\"}").error, "'host' is required");
  EXPECT_EQ(parse("{\"user\":\"u\",\"host\"}").error, "'host' is required");
}

TEST(ConfigValues, StringsAreDecodedFromJsonEscapes) {
  const Parsed p = parse(
      "{\"host\":\"h\",\"user\":\"u\",\"password\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\te\","
      "\"passphrase\":\"\\u00e9\\u002b\\ud83d\\ude00\",\"private_key\":\"C:\\\\keys\\\\id\"}");
  ASSERT_EQ(p.status, 0) << p.error;
  EXPECT_EQ(p.password, "a\"b\\c/d\b\f\n\r\te");
  EXPECT_EQ(p.passphrase, "\xC3\xA9+\xF0\x9F\x98\x80");
  EXPECT_EQ(p.private_key, "C:\\keys\\id");
  // The cut applies to the decoded text: 300 escaped characters give 255 bytes.
  std::string long_host;
  // Each escape is six characters, 1800 in all; a cut made before decoding would leave at most 42
  // letters.
  for (int i = 0; i < 300; ++i) long_host += "\\u0041";
  EXPECT_EQ(parse(("{\"host\":\"" + long_host + "\",\"user\":\"u\"}").c_str()).host,
            std::string(255, 'A'));
}

// The value is pasted after the colon as it stands, so a row that wants a JSON string carries its
// own quotes. TimeoutRule reuses the type and keeps its expected milliseconds in port.
struct NumberCase {
  const char* value;
  int32_t port;
};

TEST(ConfigValues, PortRangeRule) {
  for (NumberCase c : {NumberCase{"0", 22},
                       {"-1", 22},
                       {"65536", 22},
                       {"\"abc\"", 22},
                       {"\"0x10\"", 22},
                       {"\"\"", 22},
                       {"\"+2222\"", 2222},
                       {"\" 2222\"", 2222},
                       {"\"2222abc\"", 2222},
                       {"65535", 65535},
                       {"1", 1},
                       {"4294969518", 2222}}) {
    const std::string text =
        std::string("{\"host\":\"h\",\"user\":\"u\",\"port\":") + c.value + "}";
    EXPECT_EQ(parse(text.c_str()).port, c.port) << c.value;
  }
}

TEST(ConfigValues, TimeoutRule) {
  for (NumberCase c : {NumberCase{"999", 15000},
                       {"0", 15000},
                       {"-5", 15000},
                       {"\"abc\"", 15000},
                       {"1000", 1000},
                       {"600000", 600000}}) {
    const std::string text =
        std::string("{\"host\":\"h\",\"user\":\"u\",\"timeout_ms\":") + c.value + "}";
    EXPECT_EQ(parse(text.c_str()).timeout_ms, c.port) << c.value;
  }
}

TEST(ConfigValues, HostKeyDefaults) {
  ConnectionConfig set;
  ASSERT_EQ(parse_config("{\"host\":\"h\",\"user\":\"u\",\"known_hosts\":\"/k\"}", set), 0);
  EXPECT_STREQ(set.known_hosts, "/k");
  ConnectionConfig absent;
  ASSERT_EQ(parse_config("{\"host\":\"h\",\"user\":\"u\"}", absent), 0);
  EXPECT_STREQ(absent.known_hosts, "");
  EXPECT_FALSE(absent.accept_new_host_key);
  EXPECT_FALSE(absent.hash_known_hosts);
}

// A path cut to fit would name another file: another key to log in with, or another known_hosts
// file to create and append to. Both are refused whole, decoded length counted, quoted or not.
TEST(ConfigValues, PathsAreNeverCut) {
  constexpr std::size_t kPathLimit = 1023;
  for (const char* key : {"private_key", "known_hosts"}) {
    SCOPED_TRACE(key);
    ConnectionConfig config;
    const std::string fits = "/" + std::string(kPathLimit - 1, 'p');
    const std::string text_fits =
        std::string(R"({"host":"h","user":"u",")") + key + R"(":")" + fits + R"("})";
    ASSERT_EQ(parse_config(text_fits.c_str(), config), 0);
    EXPECT_EQ(std::string(key) == "private_key" ? config.private_key : config.known_hosts, fits);

    // One byte too many: a two-byte character written as an escape, and an unquoted value.
    for (const std::string& value : {"\"" + fits.substr(1) + "\\u00e9\"", fits + "q"}) {
      const std::string text =
          std::string(R"({"host":"h","user":"u",")") + key + "\":" + value + "}";
      tarnwick::clear_error();
      ConnectionConfig over;
      EXPECT_EQ(parse_config(text.c_str(), over), -1);
      EXPECT_EQ(std::string(tarnwick::g_error),
                std::string("'") + key + "' is longer than 1023 bytes");
    }
  }
}

// The jump host's keys: absent, nothing of them is set; given, each lands in its own field, and a
// jump port follows the port's range rule.
TEST(ConfigValues, JumpHostKeys) {
  ConnectionConfig absent;
  ASSERT_EQ(parse_config(R"({"host":"h","user":"u"})", absent), 0);
  EXPECT_STREQ(absent.jump.host, "");
  EXPECT_EQ(absent.jump.port, 22);

  ConnectionConfig set;
  ASSERT_EQ(parse_config(R"({"host":"h","user":"u","jump_host":"bastion","jump_port":"2222",)"
                         R"("jump_user":"ju","jump_password":"jp","jump_private_key":"/k",)"
                         R"("jump_passphrase":"pp","jump_agent":true,"jump_known_hosts":"/kh",)"
                         R"("jump_fingerprint":"SHA256:x"})",
                         set),
            0);
  EXPECT_STREQ(set.jump.host, "bastion");
  EXPECT_EQ(set.jump.port, 2222);
  EXPECT_STREQ(set.jump.user, "ju");
  EXPECT_STREQ(set.jump.password, "jp");
  EXPECT_STREQ(set.jump.private_key, "/k");
  EXPECT_STREQ(set.jump.passphrase, "pp");
  EXPECT_TRUE(set.jump.agent);
  EXPECT_STREQ(set.jump.known_hosts, "/kh");
  EXPECT_STREQ(set.jump.fingerprint, "SHA256:x");
  EXPECT_STREQ(set.password, "");

  ConnectionConfig out_of_range;
  ASSERT_EQ(parse_config(R"({"host":"h","user":"u","jump_port":70000})", out_of_range), 0);
  EXPECT_EQ(out_of_range.jump.port, 22);
  EXPECT_EQ(parse(R"({"host":"h","user":"u","jump_agent":"yes"})").error,
            "'jump_agent' must be true or false");
  const std::string long_path =
      R"({"host":"h","user":"u","jump_known_hosts":")" + std::string(1024, 'p') + R"("})";
  EXPECT_EQ(parse(long_path.c_str()).error, "'jump_known_hosts' is longer than 1023 bytes");

  // The secrets are wiped with the target's.
  set.wipe_secrets();
  EXPECT_STREQ(set.jump.password, "");
  EXPECT_STREQ(set.jump.passphrase, "");
}

}  // namespace
