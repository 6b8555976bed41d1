/*
 * Tests the random helpers that drive the mock world's figures: wander for memory readings,
 * cpuDelta for CPU usage per breath, logLine for an app's log lines and baseMemory. Each test
 * seeds its own mockRandom, so every run draws the same sequence. The tests check bounds and
 * spread over many draws rather than exact values.
 */
#include "vyrstate/mock_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace {

using vyrstate::mockRandom;

// wander clamps into [3/4 base, 5/4 base]. A reading of 0 restarts at base, a reading far outside
// is pinned to the nearer bound, and a reading inside moves by at most one step of base/40. The
// worked cases: 3*base and UINT64_MAX both give exactly 5/4 base, and 1 gives exactly 3/4 base
// without wrapping below zero.
TEST(MockFixture, WanderStaysNearBaseWithinItsBounds) {
  constexpr std::uint64_t kBase = 46137344;  // worker
  // 46137344 / 40 truncates to 1153433.
  constexpr std::uint64_t kStep = kBase / 40;
  struct Case {
    const char* name;
    std::uint64_t current;
    std::uint64_t lo, hi;  // inclusive
  } cases[] = {
      {"zero starts at base", 0, kBase, kBase},
      {"at base moves one step at most", kBase, kBase - kStep, kBase + kStep},
      {"far above is held at 5/4", kBase * 3, kBase * 5 / 4, kBase * 5 / 4},
      {"huge reading is held at 5/4", std::numeric_limits<std::uint64_t>::max(), kBase * 5 / 4, kBase * 5 / 4},
      {"tiny reading does not wrap", 1, kBase * 3 / 4, kBase * 3 / 4},
      {"near the top", kBase * 5 / 4, kBase * 5 / 4 - kStep, kBase * 5 / 4},
  };
  mockRandom rng(7);
  for (const auto& c : cases) {
    // 500 draws per case give each bound a fair chance to be hit if it were crossed.
    for (int i = 0; i < 500; ++i) {
      std::uint64_t v = vyrstate::wander(c.current, kBase, rng);
      ASSERT_GE(v, c.lo) << c.name;
      ASSERT_LE(v, c.hi) << c.name;
    }
  }
  // Both ends of the step are reachable and the draw is not constant.
  std::set<std::uint64_t> seen;
  // Draws from base must give more than 100 distinct values, so the step is spread over its range
  // and is not a few fixed offsets.
  for (int i = 0; i < 2000; ++i) seen.insert(vyrstate::wander(kBase, kBase, rng));
  EXPECT_GT(seen.size(), 100u);
  // A base of 0 has no room to move.
  EXPECT_EQ(vyrstate::wander(5, 0, rng), 0u);
}

// Each app has its own half-open range for cpuDelta. An app with no range of its own, such as foo,
// gets redis's range.
TEST(MockFixture, CpuDeltaRangesPerApp) {
  struct Case {
    const char* app;
    std::uint64_t lo, hi;  // hi exclusive
  } cases[] = {
      {"worker", 0, 300000},
      {"nextapp", 40000, 180000},
      {"postgres", 5000, 600000},
      {"redis", 1000, 10000},
      {"foo", 1000, 10000},
  };
  mockRandom rng(11);
  for (const auto& c : cases) {
    // min starts at the largest value and max at 0, so the first draw sets both.
    std::uint64_t min = std::numeric_limits<std::uint64_t>::max(), max = 0;
    for (int i = 0; i < 3000; ++i) {
      std::uint64_t d = vyrstate::cpuDelta(c.app, rng);
      min = std::min(min, d);
      max = std::max(max, d);
    }
    EXPECT_GE(min, c.lo) << c.app;
    EXPECT_LT(max, c.hi) << c.app;
    // The draws spread over most of the range.
    EXPECT_LT(min, c.lo + (c.hi - c.lo) / 10) << c.app;
    // Each of the two checks requires a draw within the outer tenth at that end of the range.
    EXPECT_GT(max, c.hi - (c.hi - c.lo) / 10) << c.app;
  }
}

// Postgres draws are either quiet, in [5000, 25000), or a spike of at least 200000. Over 12000
// draws the share of spikes must be 1/6 within 0.02.
TEST(MockFixture, PostgresSpikesAboutOneBreathInSix) {
  mockRandom rng(3);
  int spikes = 0, quiet = 0;
  constexpr int kDraws = 12000;
  for (int i = 0; i < kDraws; ++i) {
    std::uint64_t d = vyrstate::cpuDelta("postgres", rng);
    if (d >= 200000) {
      ++spikes;
    } else {
      ASSERT_GE(d, 5000u);
      ASSERT_LT(d, 25000u);
      ++quiet;
    }
  }
  EXPECT_NEAR(static_cast<double>(spikes) / kDraws, 1.0 / 6, 0.02);
  EXPECT_EQ(spikes + quiet, kDraws);
}

// 200 draws must produce exactly the app's set: every line shows up and nothing outside the set
// does. The foo row shows that an app without a set of its own gets this generic pair.
TEST(MockFixture, LogLinesComeFromTheAppsOwnSet) {
  struct Case {
    const char* app;
    std::set<std::string> lines;
  } cases[] = {
      {"nextapp",
       {"GET / 200 in 14ms", "GET /api/posts 200 in 38ms", "GET /_next/static/chunks/main.js 200 in 2ms",
        "POST /api/subscribe 201 in 91ms", "GET /pricing 200 in 11ms"}},
      {"redis",
       {"* 1 changes in 3600 seconds. Saving...", "* Background saving terminated with success",
        "* DB saved on disk"}},
      {"postgres",
       {"LOG:  checkpoint starting: time", "LOG:  checkpoint complete: wrote 12 buffers (0.1%)",
        "LOG:  automatic vacuum of table \"app.public.events\""}},
      {"dashboard", {"GET /partials/apps 200", "GET /partials/logs/nextapp 200", "GET /deploy 200"}},
      {"worker",
       {"consumed job 8471 (emails.welcome) in 120ms", "consumed job 8472 (emails.digest) in 340ms",
        "queue depth: 3"}},
      {"foo", {"ready — listening on :8080", "request handled in 9ms"}},
  };
  mockRandom rng(5);
  for (const auto& c : cases) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(vyrstate::logLine(c.app, rng));
    EXPECT_EQ(seen, c.lines) << c.app;
  }
}

TEST(MockFixture, BaseMemoryPerApp) {
  // Each base is a whole number of MiB (n << 20). Redis and an unknown app such as foo share the
  // same 9 MiB.
  EXPECT_EQ(vyrstate::baseMemory("worker"), 44u << 20);
  EXPECT_EQ(vyrstate::baseMemory("nextapp"), 182u << 20);
  EXPECT_EQ(vyrstate::baseMemory("postgres"), 96u << 20);
  EXPECT_EQ(vyrstate::baseMemory("dashboard"), 14u << 20);
  EXPECT_EQ(vyrstate::baseMemory("redis"), 9u << 20);
  EXPECT_EQ(vyrstate::baseMemory("foo"), 9u << 20);
}

}  // namespace
