/*
 * Tests reading the event log. vyrstate::Events reads JSON lines from events.log and the rotated
 * events.log.1 under Paths::Apps, skips each line that does not decode, keeps only the requested
 * app when one is named, and returns the newest events first up to a limit. It also covers age
 * formatting against a supplied clock and Event::LogTarget, which chooses whose logs an event
 * links to.
 */
#include "vyrstate/events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using vyrstate::Event;
using std::chrono::system_clock;

std::string line(std::int64_t ts, const std::string& app, const std::string& kind,
                 const std::string& detail = "") {
  // Builds one well-formed event line ending in a newline; values are pasted in unescaped, so
  // callers pass plain text.
  return R"({"ts":)" + std::to_string(ts) + R"(,"app":")" + app + R"(","event":")" + kind +
         R"(","detail":")" + detail + "\"}\n";
}

std::vector<std::int64_t> times(const std::vector<Event>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.TS);
  return out;
}

// Descending run from `from` to `to`.
std::vector<std::int64_t> down(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  // Inclusive on both ends: down(30, 6) gives the 25 values 30, 29, ... 6.
  for (std::int64_t t = from; t >= to; --t) out.push_back(t);
  return out;
}

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { paths_.Apps = dir_.path().string(); }
  testsupport::TempDir dir_;
  vyrstate::Paths paths_;
};

TEST_F(EventsTest, NewestFirstWithinLimitAcrossRotation) {
  std::string rotated, current;
  for (int t = 1; t <= 10; ++t) rotated += line(t, "web", "scale");
  for (int t = 11; t <= 30; ++t) current += line(t, t % 2 ? "web" : "api", "restart");
  dir_.write("events.log.1", rotated);
  dir_.write("events.log", current);
  // Current holds ts 11 to 30 and the rotated file 1 to 10, so a limit of 25 takes all of current
  // plus 10 down to 6 from the rotated file; 100 returns all 30 and 0 returns none.
  EXPECT_EQ(times(vyrstate::Events("", 25, paths_)), down(30, 6));
  EXPECT_EQ(times(vyrstate::Events("", 100, paths_)), down(30, 1));
  EXPECT_TRUE(vyrstate::Events("", 0, paths_).empty());
}

TEST_F(EventsTest, AppFilterComesBeforeLimit) {
  std::string text;
  for (int t = 1; t <= 20; ++t) text += line(t, "web", "deploy");
  for (int t = 21; t <= 40; ++t) text += line(t, "api", "deploy");  // newer than every web event
  text += line(41, "webapp", "deploy") + line(42, "Web", "deploy");
  dir_.write("events.log", text);
  // Every web event is older than every api event, yet a limit of 15 still yields 15 web events
  // (20 down to 6), showing the filter runs before the limit.
  auto events = vyrstate::Events("web", 15, paths_);
  EXPECT_EQ(times(events), down(20, 6));
  // "webapp" and "Web" are left out, so the app match is exact and case-sensitive.
  for (const auto& e : events) EXPECT_EQ(e.App, "web");
}

TEST_F(EventsTest, BadLinesAreSkippedOneByOne) {
  dir_.write("events.log", line(1, "web", "deploy") +
                               "not json\n" +
                               line(2, "web", "") +                         // empty kind
                               R"({"ts":3,"app":"web"})" "\n" +              // no kind
                               R"({"ts":4.5,"app":"web","event":"x"})" "\n" +  // fraction
                               R"({"ts":"5","app":"web","event":"x"})" "\n" +  // wrong type
                               R"({"ts":6,"app":"web","event":"x"} tail)" "\n" +
                               R"(["ts",7])" "\n" +
                               "\n\n" +
                               R"({"TS":8,"App":"web","EVENT":"snapshot","extra":{"k":1}})" "\n" +
                               line(9, "web", "restore"));
  // Rejected lines: not JSON, an empty or missing event kind, a fractional or string ts, trailing
  // text, a non-object, and blank lines. The ts 8 line shows keys match in any case, extra members
  // are ignored and a missing detail becomes "".
  auto events = vyrstate::Events("", 25, paths_);
  EXPECT_EQ(times(events), (std::vector<std::int64_t>{9, 8, 1}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], (Event{8, "web", "snapshot", ""}));
}

TEST_F(EventsTest, OnlyRotatedFile) {
  dir_.write("events.log.1", line(1, "web", "deploy") + line(2, "web", "scale"));
  // With only the rotated file present its events are still returned, newest first.
  EXPECT_EQ(times(vyrstate::Events("", 25, paths_)), (std::vector<std::int64_t>{2, 1}));
}

TEST_F(EventsTest, LastLineWithoutLineFeedCounts) {
  dir_.write("events.log", line(1, "web", "deploy") + R"({"ts":2,"app":"web","event":"scale"})");
  // The final line is read even without a closing newline.
  EXPECT_EQ(times(vyrstate::Events("", 25, paths_)), (std::vector<std::int64_t>{2, 1}));
}

TEST_F(EventsTest, NoFilesIsEmpty) { EXPECT_TRUE(vyrstate::Events("", 25, paths_).empty()); }

TEST(EventAge, Ladder) {
  // now lies 400 ms past t, so the cases also check how part of a second is rounded.
  const auto now = system_clock::time_point(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(400);
  const std::int64_t t = 1'700'000'000;
  struct Case {
    std::int64_t ago;
    const char* want;
  } cases[] = {
      {0, "0s"},           {59, "59s"},           {119, "119s"},         {120, "2m"},
      {7199, "119m"},      {2 * 3600, "2h"},      {47 * 3600 + 3599, "47h"}, {48 * 3600, "2d"},
      {3 * 86400, "3d"},   {-10, "-"},            {-2, "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vyrstate::age(t - c.ago, now), c.want) << c.ago;
    Event e{t - c.ago, "web", "deploy", ""};
    EXPECT_EQ(e.Age(now), c.want) << c.ago;
  }
  // A time within the current second is this second, not the future.
  EXPECT_EQ(vyrstate::age(t + 1, now), "0s");
  // Extremes do not overflow.
  EXPECT_EQ(vyrstate::age(std::numeric_limits<std::int64_t>::max(), now), "-");
  // A ts of INT64_MIN yields a very large age instead of wrapping round to "-", and ts 0 yields
  // t/86400 whole days.
  EXPECT_NE(vyrstate::age(std::numeric_limits<std::int64_t>::min(), now), "-");
  EXPECT_EQ(vyrstate::age(0, now), std::to_string(t / 86400) + "d");
}

TEST(EventLogTarget, BuilderDetailOpensBuilderLogs) {
  struct Case {
    Event e;
    const char* want;
  } cases[] = {
      {{1, "web", "deploy", "built by web-builder from abc123"}, "web-builder"},
      {{1, "web", "deploy", "web-1.4.2-linux-x64.img"}, "web"},
      {{1, "web", "deploy", "api-builder"}, "web"},
      {{1, "web", "deploy", "Web-builder"}, "web"},
      {{1, "web", "restart", ""}, "web"},
  };
  // A detail containing "<App>-builder", with the app matched exactly and in the same case, points
  // at that builder; any other builder name, or none, falls back to the event's own app.
  for (const auto& c : cases) EXPECT_EQ(c.e.LogTarget(), c.want) << c.e.Detail;
}

}  // namespace
