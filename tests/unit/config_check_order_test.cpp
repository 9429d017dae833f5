// When a configuration breaks several rules, the message is the first failing check's: every key
// is decoded first, then required keys, switches and texts refused whole are checked, each in the
// order of the keys, whatever the order of the text.
#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "session/config/config.h"

namespace {

struct OrderCase {
  const char* label;
  std::string text;
  std::string message;
};

class ConfigCheckOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ConfigCheckOrder, NamesTheFirstFailingCheck) {
  tarnwick::clear_error();
  tarnwick::ConnectionConfig config;
  EXPECT_EQ(tarnwick::parse_config(GetParam().text.c_str(), config), -1) << GetParam().label;
  EXPECT_EQ(std::string(tarnwick::g_error), GetParam().message) << GetParam().label;
}

const std::string kBadEscape = "' holds an escape that decodes to NUL or to an unpaired surrogate";
const std::string kLongPath(1024, 'p');
const std::string kLongKeyText(16385, 'k');

INSTANTIATE_TEST_SUITE_P(
    Collisions, ConfigCheckOrder,
    testing::Values(
        OrderCase{"an undecodable last key before a missing host",
                  R"({"public_key_data":"\u0000"})", "'public_key_data" + kBadEscape},
        OrderCase{"undecodable keys in key order",
                  R"({"host":"h","user":"u","public_key_data":"\u0000","port":"\ud800"})",
                  "'port" + kBadEscape},
        OrderCase{"a missing user before a misspelt switch", R"({"host":"h","agent":"maybe"})",
                  "'user' is required"},
        OrderCase{"misspelt switches in key order",
                  R"({"host":"h","user":"u","strict_listing":"x","accept_new_host_key":"y"})",
                  "'accept_new_host_key' must be true or false"},
        OrderCase{"a misspelt switch before a path too long",
                  R"({"host":"h","user":"u","known_hosts":")" + kLongPath + R"(","agent":"x"})",
                  "'agent' must be true or false"},
        OrderCase{"texts too long in key order",
                  R"({"host":"h","user":"u","private_key_data":")" + kLongKeyText +
                      R"(","known_hosts":")" + kLongPath + R"("})",
                  "'known_hosts' is longer than 1023 bytes"}));

}  // namespace
