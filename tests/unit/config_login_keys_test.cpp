// The configuration keys for logins beyond a password or a key file (agent, private_key_data,
// public_key_data), and the switches, which all follow the agent's rule.
#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "session/config/config.h"

namespace {

using tarnwick::ConnectionConfig;
using tarnwick::parse_config;

constexpr std::size_t kKeyDataLimit = 16384;

// Every switch takes true or false, bare or quoted; any other spelling is refused, never taken as
// off, so a host that meant to turn one on learns that it did not.
TEST(ConfigSwitches, TrueOrFalseBareOrQuoted) {
  struct Switch {
    const char* key;
    bool ConnectionConfig::*field;
  } switches[] = {{"agent", &ConnectionConfig::agent},
                  {"session_error", &ConnectionConfig::session_error},
                  {"accept_new_host_key", &ConnectionConfig::accept_new_host_key},
                  {"hash_known_hosts", &ConnectionConfig::hash_known_hosts},
                  {"error_detail", &ConnectionConfig::error_detail},
                  {"compression", &ConnectionConfig::compression}};
  struct Case {
    const char* value;  // nullptr: the key is left out
    int32_t status;
    bool on;
  } cases[] = {{nullptr, 0, false},    {"true", 0, true},   {"\"true\"", 0, true},
               {"false", 0, false},    {"\"\"", 0, false},  {"1", -1, false},
               {"\"yes\"", -1, false}, {"True", -1, false}, {"\"truest\"", -1, false}};
  for (const Switch& s : switches) {
    for (const Case& c : cases) {
      std::string text = R"({"host":"h","user":"u")";
      if (c.value != nullptr) text += std::string(",\"") + s.key + "\":" + c.value;
      text += "}";
      SCOPED_TRACE(text);
      tarnwick::clear_error();
      ConnectionConfig config;
      EXPECT_EQ(parse_config(text.c_str(), config), c.status);
      if (c.status == 0) {
        EXPECT_EQ(config.*s.field, c.on);
        EXPECT_STREQ(tarnwick::g_error, "");
      } else {
        EXPECT_EQ(std::string(tarnwick::g_error),
                  std::string("'") + s.key + "' must be true or false");
      }
    }
  }
}

TEST(ConfigKeyData, DecodedAndBoundedAtSixteenKiB) {
  for (const char* key : {"private_key_data", "public_key_data"}) {
    SCOPED_TRACE(key);
    for (std::size_t length :
         {std::size_t{1}, kKeyDataLimit, kKeyDataLimit + 1, kKeyDataLimit + 1000}) {
      SCOPED_TRACE(length);
      const std::string text = std::string(R"({"host":"h","user":"u",")") + key + R"(":")" +
                               std::string(length, 'k') + R"("})";
      tarnwick::clear_error();
      ConnectionConfig config;
      const int32_t status = parse_config(text.c_str(), config);
      const std::string value =
          std::string(key) == "private_key_data" ? config.private_key_data : config.public_key_data;
      if (length <= kKeyDataLimit) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(value, std::string(length, 'k'));
      } else {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(std::string(tarnwick::g_error),
                  std::string("'") + key + "' is longer than 16384 bytes");
      }
    }
  }
  // Line breaks arrive as JSON escapes and are decoded, as in every key text.
  ConnectionConfig config;
  ASSERT_EQ(parse_config(R"({"host":"h","user":"u","private_key_data":"a\nb\r\n"})", config), 0);
  EXPECT_STREQ(config.private_key_data, "a\nb\r\n");
}

TEST(ConfigKeyData, WipedWithTheOtherSecrets) {
  ConnectionConfig config;
  ASSERT_EQ(
      parse_config(R"({"host":"h","user":"u","password":"p","private_key_data":"k"})", config), 0);
  config.wipe_secrets();
  EXPECT_STREQ(config.password, "");
  EXPECT_STREQ(config.private_key_data, "");
}

}  // namespace
