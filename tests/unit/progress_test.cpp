#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/log.h"
#include "platform/clock.h"
#include "transfer/progress.h"
#include "transfer/progress_json.h"
#include "transfer/transfer.h"

namespace {

using nlohmann::json;
using tarnwick::TransferProgress;

json poll() { return json::parse(tarnwick::progress_to_json()); }

// The record's times come from the wall clock, which another program may set at any moment. So
// the test reads that same clock around each of the library's readings and checks the figure
// against what it saw, and it waits on that clock, bounded by the steady one, rather than
// sleeping and assuming the wall clock moved alike.
bool wall_clock_reaches(int64_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (tarnwick::platform::now_ms() < ms) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An elapsed time polled from an active record, and the wall clock just before and after.
struct Bracketed {
  int64_t before, elapsed, after;
  // The record began between begin_before and begin_after.
  void expect_between(int64_t begin_before, int64_t begin_after) const {
    EXPECT_GE(elapsed, before - begin_after);
    EXPECT_LE(elapsed, after - begin_before);
  }
};

Bracketed poll_elapsed() {
  Bracketed b{};
  b.before = tarnwick::platform::now_ms();
  b.elapsed = poll()["elapsed_ms"].get<int64_t>();
  b.after = tarnwick::platform::now_ms();
  return b;
}

json format(const TransferProgress& record) {
  char out[tarnwick::kInfoCapacity];
  tarnwick::write_progress_json(record, out, sizeof out);
  return json::parse(out);
}

// Holds only while no transfer has begun in this process, so it has to run before the tests that
// call progress_begin.
TEST(ProgressRecord, NeverUsedRecordHasItsFixedText) {
  EXPECT_STREQ(tarnwick::progress_to_json(),
               "{\"active\":false,\"direction\":\"download\",\"name\":\"\",\"transferred\":0,"
               "\"total\":0,\"percent\":0.0,\"bytes_per_sec\":0,\"elapsed_ms\":0,"
               "\"cancelled\":false,\"finished\":false,\"error\":\"\"}");
}

TEST(ProgressRecord, PercentAndRateAsTheObjectShowsThem) {
  struct Case {
    int64_t transferred, total, elapsed_ms;
    double percent;
    int64_t bytes_per_sec;
  };
  const Case cases[] = {
      {1000, 4000, 2000, 25.0, 500},
      {1, 3, 3, 33.3, 333},
      {2, 3, 3, 66.7, 666},             // percent rounded to a tenth, rate truncated
      {5000, 4000, 1000, 125.0, 5000},  // more than announced: not capped
      {700, 0, 10, 0.0, 70000},         // size unknown
      {700, 1000, 0, 70.0, 0},          // no time has passed yet
      {700, 1000, -5, 70.0, 0},         // the clock stepped back
  };
  for (const Case& c : cases) {
    TransferProgress record{};
    record.transferred = c.transferred;
    record.total = c.total;
    record.elapsed_ms = c.elapsed_ms;
    const json object = format(record);
    EXPECT_DOUBLE_EQ(object["percent"].get<double>(), c.percent) << c.transferred << "/" << c.total;
    EXPECT_EQ(object["bytes_per_sec"].get<int64_t>(), c.bytes_per_sec) << c.elapsed_ms;
    EXPECT_EQ(object["elapsed_ms"].get<int64_t>(), c.elapsed_ms);
  }
}

TEST(ProgressRecord, ObjectMembersComeInTheirFixedOrder) {
  TransferProgress record{};
  record.active = 1;
  record.upload = 1;
  std::strcpy(record.name, "a \"b\"\\c");
  std::strcpy(record.error, "write failed");
  char out[tarnwick::kInfoCapacity];
  tarnwick::write_progress_json(record, out, sizeof out);
  EXPECT_STREQ(out,
               "{\"active\":true,\"direction\":\"upload\",\"name\":\"a \\\"b\\\"\\\\c\","
               "\"transferred\":0,\"total\":0,\"percent\":0.0,\"bytes_per_sec\":0,"
               "\"elapsed_ms\":0,\"cancelled\":false,\"finished\":false,"
               "\"error\":\"write failed\"}");
}

TEST(ProgressRecord, PhasesRunFromBeginThroughStepsToFinish) {
  tarnwick::progress_begin("/srv/in\\box/report.pdf", 4000, false);
  json object = poll();
  EXPECT_TRUE(object["active"].get<bool>());
  EXPECT_FALSE(object["finished"].get<bool>());
  EXPECT_EQ(object["direction"], "download");
  EXPECT_EQ(object["name"], "report.pdf");
  EXPECT_EQ(object["total"], 4000);
  EXPECT_EQ(object["transferred"], 0);

  tarnwick::progress_add(3000);
  tarnwick::progress_add(2000);  // past the announced size: total stays as it began
  object = poll();
  EXPECT_EQ(object["transferred"], 5000);
  EXPECT_EQ(object["total"], 4000);

  tarnwick::progress_finish("read failed");
  const std::string ended = tarnwick::progress_to_json();
  object = json::parse(ended);
  EXPECT_FALSE(object["active"].get<bool>());
  EXPECT_TRUE(object["finished"].get<bool>());
  EXPECT_FALSE(object["cancelled"].get<bool>());
  EXPECT_EQ(object["error"], "read failed");
  EXPECT_EQ(object["transferred"], 5000);
  // A live record would show the clock's move in its elapsed time.
  ASSERT_TRUE(wall_clock_reaches(tarnwick::platform::now_ms() + 5));
  EXPECT_EQ(tarnwick::progress_to_json(), ended) << "an ended record is frozen";

  tarnwick::progress_begin("next.bin", 10, true);
  object = poll();
  EXPECT_EQ(object["direction"], "upload");
  EXPECT_EQ(object["name"], "next.bin");
  EXPECT_EQ(object["transferred"], 0);
  EXPECT_EQ(object["error"], "");
  EXPECT_FALSE(object["finished"].get<bool>());
}

TEST(ProgressRecord, ElapsedTimeRunsOnWhileActiveWithoutSteps) {
  const int64_t before_begin = tarnwick::platform::now_ms();
  tarnwick::progress_begin("stalled.bin", 100, false);
  const int64_t after_begin = tarnwick::platform::now_ms();
  tarnwick::progress_add(50);
  const Bracketed first = poll_elapsed();
  first.expect_between(before_begin, after_begin);
  ASSERT_TRUE(wall_clock_reaches(first.after + 20));
  const Bracketed second = poll_elapsed();
  second.expect_between(before_begin, after_begin);
  EXPECT_GE(second.elapsed, first.elapsed + 20);
  EXPECT_EQ(tarnwick::progress_snapshot().transferred, 50) << "polling changes nothing";
}

TEST(ProgressRecord, NameIsTheLastComponentCutTo1023Bytes) {
  struct Case {
    std::string source;
    std::string name;
  };
  const std::string long_name(2000, 'n');
  // The long name has to stay last, because the poll after the loop reads the record that this row
  // leaves behind. Its 2000 bytes are cut to 1023 in the record and to 1024 - 8 = 1016 in the
  // JSON.
  const Case cases[] = {
      {"folder/sub\\file.txt", "file.txt"},
      {"C:\\Users\\me\\notes.md", "notes.md"},
      {"plain", "plain"},
      {"/var/log/", ""},
      {"/" + long_name, long_name.substr(0, 1023)},
  };
  for (const Case& c : cases) {
    tarnwick::progress_begin(c.source.c_str(), 0, false);
    EXPECT_EQ(std::string(tarnwick::progress_snapshot().name), c.name) << c.source;
  }
  // The record holds 1023 bytes; escaping for capacity 1024 stops at 1016 of them.
  EXPECT_EQ(poll()["name"].get<std::string>(), long_name.substr(0, 1016));
}

TEST(ProgressCancel, WorksAsTheVeryFirstCallAndIsLogged) {
  EXPECT_EQ(tarnwick::request_cancel(), 0);
  EXPECT_TRUE(tarnwick::cancel_requested());
  const json log = json::parse(tarnwick::log_to_json());
  // Exactly one line is expected, so nothing may have been logged earlier in this process. The
  // second request below adds another line although the flag is already set.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["line"], "CANCEL requested");
  EXPECT_EQ(tarnwick::request_cancel(), 0);
  EXPECT_EQ(json::parse(tarnwick::log_to_json()).size(), 2u);
}

TEST(ProgressCancel, TakingTheSessionDiscardsAnEarlierRequestAndFinishReadsTheFlag) {
  tarnwick::request_cancel();
  // The request must be dropped before progress_begin, which leaves the flag as it finds it.
  tarnwick::discard_cancel_request();
  tarnwick::progress_begin("a.bin", 1, false);
  EXPECT_FALSE(tarnwick::cancel_requested());
  tarnwick::progress_finish("");
  EXPECT_FALSE(poll()["cancelled"].get<bool>());

  // A request made after the session was taken, while the ends were opening, survives the begin.
  tarnwick::discard_cancel_request();
  tarnwick::request_cancel();
  tarnwick::progress_begin("opening.bin", 1, false);
  EXPECT_TRUE(tarnwick::cancel_requested());
  tarnwick::progress_finish("cancelled");
  EXPECT_TRUE(poll()["cancelled"].get<bool>());
  // Without this the flag from opening.bin would still be set, and the check on b.bin would pass
  // whether or not its own request was seen.
  tarnwick::discard_cancel_request();

  tarnwick::progress_begin("b.bin", 1, false);
  tarnwick::progress_add(1);
  tarnwick::request_cancel();  // after the last block: the transfer still succeeds
  tarnwick::progress_finish("");
  const json object = poll();
  // The cancelled member reports the flag as progress_finish found it, not the outcome; the empty
  // error is what marks success.
  EXPECT_TRUE(object["cancelled"].get<bool>());
  EXPECT_TRUE(object["finished"].get<bool>());
  EXPECT_EQ(object["error"], "");
  EXPECT_TRUE(tarnwick::cancel_requested()) << "only the next transfer clears the flag";
}

}  // namespace
