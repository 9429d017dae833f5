// The opt-in keys rate_limit and certificate: a rate is a whole number of bytes per second or is
// refused, and a certificate path is never cut.
#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "session/config/config.h"

namespace {

using tarnwick::ConnectionConfig;
using tarnwick::parse_config;

std::string with(const std::string& member) {
  return R"({"host":"h","user":"u")" + (member.empty() ? "" : "," + member) + "}";
}

TEST(ConfigRateLimit, WholeBytesPerSecondOrRefused) {
  constexpr const char kRefused[] = "'rate_limit' must be a number from 0 to 2147483647";
  struct Case {
    const char* member;  // empty: the key is left out
    int32_t status;
    int32_t rate;
  } cases[] = {{"", 0, 0},
               {R"("rate_limit":0)", 0, 0},
               {R"("rate_limit":1)", 0, 1},
               {R"("rate_limit":80000)", 0, 80000},
               {R"("rate_limit":"80000")", 0, 80000},
               {R"("rate_limit":2147483647)", 0, 2147483647},
               {R"("rate_limit":2147483648)", -1, 0},
               {R"("rate_limit":-1)", -1, 0},
               {R"("rate_limit":1.5)", -1, 0},
               {R"("rate_limit":"fast")", -1, 0},
               {R"("rate_limit":"")", -1, 0},
               {R"("rate_limit":true)", -1, 0}};
  for (const Case& c : cases) {
    const std::string text = with(c.member);
    SCOPED_TRACE(text);
    tarnwick::clear_error();
    ConnectionConfig config;
    EXPECT_EQ(parse_config(text.c_str(), config), c.status);
    if (c.status == 0) {
      EXPECT_EQ(config.rate_limit, c.rate);
    } else {
      EXPECT_STREQ(tarnwick::g_error, kRefused);
    }
  }
}

TEST(ConfigCertificate, APathIsKeptWholeOrRefused) {
  constexpr std::size_t kPathLimit = 1023;
  const std::string fits = "/" + std::string(kPathLimit - 1, 'c');
  ConnectionConfig config;
  ASSERT_EQ(parse_config(with(R"("certificate":")" + fits + "\"").c_str(), config), 0);
  EXPECT_EQ(config.certificate, fits);

  tarnwick::clear_error();
  ConnectionConfig over;
  EXPECT_EQ(parse_config(with(R"("certificate":")" + fits + "c\"").c_str(), over), -1);
  EXPECT_STREQ(tarnwick::g_error, "'certificate' is longer than 1023 bytes");
}

}  // namespace
