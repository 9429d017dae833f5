/*
 * Checks the activity log through its JSON text: log_add formats a line into a ring of 128,
 * log_to_json prints the kept lines and log_clear empties the ring. The log is shared by the whole
 * process, so the fixture clears it before each of its tests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/log.h"

namespace {

using nlohmann::json;
using tarnwick::log_add;

json read_log() { return json::parse(tarnwick::log_to_json()); }

// Does without the fixture, since a log_clear would hide a wrong initial state. It needs a process
// in which nothing has been logged yet.
TEST(ActivityLogFresh, StartsEmpty) { EXPECT_STREQ(tarnwick::log_to_json(), "[]"); }

class ActivityLog : public testing::Test {
 protected:
  void SetUp() override { tarnwick::log_clear(); }
};

TEST_F(ActivityLog, RingKeepsTheLatest128OldestFirst) {
  struct Case {
    int written;
    int first_kept;
  };
  for (Case c : {Case{128, 1}, Case{129, 2}, Case{256, 129}}) {
    tarnwick::log_clear();
    for (int i = 1; i <= c.written; ++i) log_add("line %d", i);
    const json log = read_log();
    ASSERT_EQ(log.size(), 128u) << c.written;
    for (int i = 0; i < 128; ++i) {
      EXPECT_EQ(log[i]["line"], "line " + std::to_string(c.first_kept + i));
    }
    for (std::size_t i = 1; i < log.size(); ++i) {
      EXPECT_LE(log[i - 1]["ts_ms"].get<int64_t>(), log[i]["ts_ms"].get<int64_t>());
    }
  }
}

TEST_F(ActivityLog, ClearEmptiesAndTheNextLineStandsAlone) {
  log_add("before");
  tarnwick::log_clear();
  EXPECT_STREQ(tarnwick::log_to_json(), "[]");
  log_add("after");
  const json log = read_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["line"], "after");
  EXPECT_GT(log[0]["ts_ms"].get<int64_t>(), 1600000000000);
}

TEST_F(ActivityLog, LinesAreCutAt255Bytes) {
  log_add("%s", std::string(255, 'a').c_str());
  log_add("%s", std::string(300, 'b').c_str());
  // 254 ASCII bytes then the lead byte of a two-byte character: the cut leaves a lone lead byte.
  log_add("%s\xC3\xA9", std::string(254, 'c').c_str());
  const json log = read_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["line"], std::string(255, 'a'));
  EXPECT_EQ(log[1]["line"], std::string(255, 'b'));
  EXPECT_EQ(log[2]["line"], std::string(254, 'c') + "\xEF\xBF\xBD");
}

TEST_F(ActivityLog, ControlBytesAndQuotesAreEscaped) {
  log_add("%s", std::string(255, '\x01').c_str());
  log_add("DELETE %s", "/tmp/a\"b\\c");
  const std::string text = tarnwick::log_to_json();
  const json log = json::parse(text);
  // Each control byte grows to a six-byte escape, so only 84 of the 255 survive: 84 * 6 = 504
  // bytes.
  EXPECT_EQ(log[0]["line"], std::string(84, '\x01'));
  EXPECT_EQ(log[1]["line"], "DELETE /tmp/a\"b\\c");
  // The whole text has no white space between tokens.
  EXPECT_EQ(text.find("\",\"line\""), std::string::npos);
  EXPECT_EQ(text.substr(0, 10), "[{\"ts_ms\":");
}

}  // namespace
