/*
 * Tests Sampler, which on each pass reads CPU and memory counters for every live instance and
 * keeps a short history per "<app>.<n>". It reads from the control group "vyr-<app>.<n>" when that
 * exists, else from the process table's "<pid>/stat", and renders Stats as sparklines plus current
 * values. SamplerTest builds fake cgroup and proc trees in a temp dir and hands Sampler a clock
 * that only moves when a test adds to now_, so every elapsed time is exact. Later tests pin down
 * the free helpers: parseProcStat, parseKeyed, parseUint, readUint, spark and HumanBytes.
 */
#include "vyrstate/sample.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using vyrstate::Instance;
using vyrstate::Sampler;

// The page size passed to Sampler and parseProcStat turns rss pages into bytes: 256 pages × 4096 =
// 1 MiB.
constexpr std::uint64_t kPage = 4096;

// A host with a fake control-group tree and process table, and a clock the
// test moves by hand.
class SamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.State = (dir_.path() / "state").string();
    paths_.Cgroup = (dir_.path() / "cgroup").string();
    paths_.Proc = (dir_.path() / "proc").string();
    fs::create_directories(paths_.Cgroup);
    fs::create_directories(paths_.Proc);
  }

  Sampler make() {
    // The lambda reads now_ at each call, so advancing now_ between sample calls sets the elapsed
    // time.
    return Sampler(paths_, [this] { return now_; }, kPage);
  }

  // cpu.stat carries extra keys that the keyed parser must skip; memory.current is a bare byte
  // count.
  void cgroup(const std::string& group, std::uint64_t usec, std::uint64_t bytes) {
    dir_.write("cgroup/" + group + "/cpu.stat",
               "usage_usec " + std::to_string(usec) + "\nuser_usec 1\nsystem_usec 2\n");
    dir_.write("cgroup/" + group + "/memory.current", std::to_string(bytes) + "\n");
  }

  // A "<pid>/stat" line whose fields after the name put utime, stime and rss
  // where the kernel does.
  void procStat(std::int64_t pid, const std::string& name, std::uint64_t utime, std::uint64_t stime,
                std::uint64_t rss) {
    // Counting the state "S" as index 0, utime lands at 11, stime at 12 and rss at 21, i.e. kernel
    // fields 14, 15 and 24. The trailing " 0 0 0" shows that extra fields are ignored.
    std::string fields = "S";
    for (int i = 1; i < 22; ++i) {
      std::string v = std::to_string(i + 100);
      if (i == 11) v = std::to_string(utime);
      if (i == 12) v = std::to_string(stime);
      if (i == 21) v = std::to_string(rss);
      fields += " " + v;
    }
    dir_.write("proc/" + std::to_string(pid) + "/stat",
               std::to_string(pid) + " (" + name + ") " + fields + " 0 0 0\n");
  }

  static Instance live(const std::string& app, std::uint32_t n, std::int64_t pid = 0) {
    Instance i;
    i.App = app;
    i.N = n;
    i.PID = pid;
    i.Alive = true;
    return i;
  }

  testsupport::TempDir dir_;
  vyrstate::Paths paths_;
  // A fixed start time keeps every run identical.
  system_clock::time_point now_ = system_clock::time_point(1'700'000'000s);
};

TEST_F(SamplerTest, FirstAndSecondPass) {
  Sampler s = make();
  const std::vector<Instance> host = {live("web", 1)};
  cgroup("vyr-web.1", 5'000'000, 1048576);
  s.sample(host);
  // The first pass has no earlier reading, so there is no CPU point: the CPU spark is empty and
  // CPUNow is "-", while memory already has one point drawn at full height.
  EXPECT_EQ(s.Stats("web.1"), (vyrstate::Stats{"", "-", "█", "1.0 MiB"}));

  now_ += 3s;
  cgroup("vyr-web.1", 5'300'000, 1572864);
  s.sample(host);
  auto st = s.Stats("web.1");
  // 300000 µs of CPU over 3 s of clock is 0.3 s / 3 s = 10%.
  EXPECT_EQ(st.CPUNow, "10.0%");
  EXPECT_EQ(st.CPUSpark, "█");
  EXPECT_EQ(st.MemNow, "1.5 MiB");
  EXPECT_EQ(st.MemSpark, "▅█");  // 1 MiB of 1.5 MiB: level 4
}

TEST_F(SamplerTest, ElapsedTimeIsTheClocksNotTheInterval) {
  Sampler s = make();
  const std::vector<Instance> host = {live("web", 1)};
  cgroup("vyr-web.1", 0, 1);
  s.sample(host);
  now_ += 4s + 500ms;
  cgroup("vyr-web.1", 9'000'000, 1);  // two CPUs busy for 4.5 s
  s.sample(host);
  // 9000000 µs over 4.5 s gives 200%; values above 100% are kept as they are.
  EXPECT_EQ(s.Stats("web.1").CPUNow, "200.0%");
  // No time passed: no point.
  cgroup("vyr-web.1", 9'500'000, 1);
  s.sample(host);
  EXPECT_EQ(s.history("web.1")->cpuPct.size(), 1u);
}

// Deltas: +300000 → 10%, then a drop to 20000 gives no CPU point, then +150000 → 5%. Memory still
// gets all four points. The spark draws 5 of 10 as 5/10 × 7 = 3.5, truncated to level 3.
TEST_F(SamplerTest, CounterRestartAddsNoPoint) {
  Sampler s = make();
  const std::vector<Instance> host = {live("web", 1)};
  for (std::uint64_t usec : {1'000'000u, 1'300'000u, 20'000u, 170'000u}) {
    cgroup("vyr-web.1", usec, 100);
    s.sample(host);
    now_ += 3s;
  }
  auto h = s.history("web.1");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->cpuPct.size(), 2u);
  EXPECT_DOUBLE_EQ(h->cpuPct[0], 10.0);
  EXPECT_DOUBLE_EQ(h->cpuPct[1], 5.0);
  EXPECT_EQ(h->memBytes.size(), 4u);
  EXPECT_EQ(s.Stats("web.1").CPUSpark, "█▄");
}

TEST_F(SamplerTest, SeriesDropsWhenInstanceStopsOrDisappears) {
  Sampler s = make();
  cgroup("vyr-web.1", 1, 1);
  cgroup("vyr-web.2", 1, 1);
  cgroup("vyr-api.1", 1, 1);
  s.sample({live("web", 1), live("web", 2), live("api", 1)});
  EXPECT_EQ(s.seriesCount(), 3u);

  Instance stopped = live("web", 2);
  stopped.Alive = false;
  // Both a stopped instance and one missing from the list lose their series, and their Stats fall
  // back to empty sparks and "-".
  s.sample({live("web", 1), stopped});  // api.1 no longer listed
  EXPECT_EQ(s.seriesCount(), 1u);
  EXPECT_EQ(s.Stats("web.2"), (vyrstate::Stats{"", "-", "", "-"}));
  EXPECT_EQ(s.Stats("api.1"), (vyrstate::Stats{"", "-", "", "-"}));
  // memory.current of 1 byte prints as a whole number of bytes, since it is below 1024.
  EXPECT_EQ(s.Stats("web.1").MemNow, "1 B");
}

TEST_F(SamplerTest, UnreadableCountersKeepHistoryForThePass) {
  Sampler s = make();
  cgroup("vyr-web.1", 1, 2048);
  s.sample({live("web", 1, 77)});
  fs::remove_all(dir_.path() / "cgroup" / "vyr-web.1");  // and no proc/77 either
  now_ += 3s;
  // This read fails (no group, no process 77), so the pass adds nothing but keeps the series and
  // its earlier point.
  s.sample({live("web", 1, 77)});
  auto h = s.history("web.1");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->memBytes, std::vector<std::uint64_t>{2048});
}

TEST_F(SamplerTest, FirstReadingThatFailsMakesNoSeries) {
  Sampler s = make();
  s.sample({live("web", 1, 77)});
  EXPECT_EQ(s.seriesCount(), 0u);
}

// An existing group directory is chosen over the process table even without counter files, and the
// missing files read as 0.
TEST_F(SamplerTest, ControlGroupWithoutCounterFilesReadsZero) {
  Sampler s = make();
  fs::create_directories(dir_.path() / "cgroup" / "vyr-web.1");
  procStat(1234, "web", 500, 500, 10);  // not used: the group wins
  auto r = s.read(live("web", 1, 1234));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cpu_usec, 0u);
  EXPECT_EQ(r->mem_bytes, 0u);
}

TEST_F(SamplerTest, ProcessTableFallbackCutsAtLastParenthesis) {
  Sampler s = make();
  procStat(1234, "my (app)", 30, 20, 256);
  auto r = s.read(live("web", 1, 1234));
  ASSERT_TRUE(r);
  // Ticks count as 10000 µs each: 30 + 20 = 50 ticks → 500000 µs. The cut at the last ")" keeps
  // the name's own parentheses out of the fields.
  EXPECT_EQ(r->cpu_usec, 50u * 10000);
  EXPECT_EQ(r->mem_bytes, 256u * kPage);

  s.sample({live("web", 1, 1234)});
  now_ += 3s;
  procStat(1234, "my (app)", 45, 35, 512);  // 30 more ticks: 0.3 s in 3 s
  s.sample({live("web", 1, 1234)});
  // Memory goes from 1 MiB to 2 MiB, so the first point draws at 1/2 × 7 = 3.5 → level 3.
  EXPECT_EQ(s.Stats("web.1"), (vyrstate::Stats{"█", "10.0%", "▄█", "2.0 MiB"}));
}

// The first pass gives no CPU point, so 49 CPU points and 50 memory points are made. Both are cut
// to the last 40 (passes 11..50), and the sparks draw only the newest 24.
TEST_F(SamplerTest, KeepsFortyPointsAndDrawsTwentyFour) {
  Sampler s = make();
  const std::vector<Instance> host = {live("web", 1)};
  std::uint64_t usec = 0;
  for (int pass = 1; pass <= 50; ++pass) {
    // Pass p adds p × 30000 µs in 3 s, i.e. p % CPU.
    usec += static_cast<std::uint64_t>(pass) * 30000;
    cgroup("vyr-web.1", usec, static_cast<std::uint64_t>(pass));
    s.sample(host);
    now_ += 3s;
  }
  auto h = s.history("web.1");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->cpuPct.size(), 40u);
  EXPECT_DOUBLE_EQ(h->cpuPct.front(), 11.0);
  EXPECT_DOUBLE_EQ(h->cpuPct.back(), 50.0);
  ASSERT_EQ(h->memBytes.size(), 40u);
  EXPECT_EQ(h->memBytes.front(), 11u);
  EXPECT_EQ(h->memBytes.back(), 50u);
  auto st = s.Stats("web.1");
  EXPECT_EQ(st.CPUSpark.size(), 24u * 3);  // 24 three-byte block characters
  EXPECT_EQ(st.MemSpark.size(), 24u * 3);
  EXPECT_EQ(st.CPUNow, "50.0%");
  // Drawn are passes 27..50: 27/50 × 7 = 3.78 gives level 3 for the first.
  EXPECT_TRUE(st.CPUSpark.starts_with("▄")) << st.CPUSpark;
  EXPECT_TRUE(st.CPUSpark.ends_with("█")) << st.CPUSpark;
}

TEST_F(SamplerTest, StepListsStateFilesAndFollowsThem) {
  Sampler s = make();
  fs::create_directories(paths_.State);
  Instance web = live("web", 1, 4321);
  dir_.write("state/web.1.json", vyrstate::renderInstance(web));
  procStat(4321, "web server", 10, 0, 1);
  s.step();
  // step reads the state dir's ".json" files through the instance format that renderInstance
  // writes. Here the process-table fallback yields rss 1 page = 4.0 KiB.
  EXPECT_EQ(s.Stats("web.1").MemNow, "4.0 KiB");

  fs::remove(dir_.path() / "state" / "web.1.json");
  // Once the state file is gone, the next step drops the series.
  s.step();
  EXPECT_EQ(s.seriesCount(), 0u);
}

TEST_F(SamplerTest, StoppedRunMakesOnePassAndReturns) {
  Sampler s = make();
  cgroup("vyr-web.1", 1, 1);
  fs::create_directories(paths_.State);
  dir_.write("state/web.1.json", vyrstate::renderInstance(live("web", 1, 99)));
  fs::create_directories(dir_.path() / "proc" / "99");  // alive
  // Stop before Run still lets Run make one pass before returning; the process directory for pid
  // 99 is what counts as alive here.
  s.Stop();
  s.Run();
  EXPECT_EQ(s.seriesCount(), 1u);
}

TEST_F(SamplerTest, StopEndsRunningLoop) {
  // The fourth argument is the wait between passes. Stop may run before or after the thread enters
  // Run; both must end the loop.
  Sampler s(paths_, [this] { return now_; }, kPage, std::chrono::hours(1));
  std::thread loop([&] { s.Run(); });
  s.Stop();
  loop.join();  // would hang for an hour if Stop did not wake the loop
  SUCCEED();
}

TEST(ProcStat, Fields) {
  // The 22 fields after the name: state, then 10 fillers, utime, stime,
  // 8 fillers, rss.
  const std::string tail = "S 1 2 3 4 5 6 7 8 9 10 7 3 13 14 15 16 17 18 19 20 9";
  struct Case {
    std::string name;
    std::string text;
    std::optional<vyrstate::Reading> want;
  } cases[] = {
      {"plain", "12 (web) " + tail, vyrstate::Reading{100000, 9 * kPage}},
      {"spaces and parentheses", "12 (my (app)) x) " + tail, vyrstate::Reading{100000, 9 * kPage}},
      {"no parenthesis: the whole text is split", tail, vyrstate::Reading{100000, 9 * kPage}},
      {"one field short", "12 (web) S 1 2 3 4 5 6 7 8 9 10 7 3 13 14 15 16 17 18 19 20", std::nullopt},
      {"nothing after the name", "12 (web)", std::nullopt},
      {"unparsable numbers read 0", "12 (web) S 1 2 3 4 5 6 7 8 9 10 x -3 13 14 15 16 17 18 19 20 y",
       vyrstate::Reading{0, 0}},
      {"tabs and runs of spaces", "12 (web)  S\t1 2 3 4 5 6 7 8 9 10   7 3 13 14 15 16 17 18 19 20 9\n",
       vyrstate::Reading{100000, 9 * kPage}},
  };
  for (const auto& c : cases) {
    auto got = vyrstate::parseProcStat(c.text, kPage);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->cpu_usec, c.want->cpu_usec) << c.name;
      EXPECT_EQ(got->mem_bytes, c.want->mem_bytes) << c.name;
    }
  }
  // Without ")" the whole text is split: here field 11 is "10".
  auto whole = vyrstate::parseProcStat("12 " + tail, kPage);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->cpu_usec, (10u + 7u) * 10000);
}

TEST(CounterFiles, KeyedAndPlainNumbers) {
  struct Case {
    const char* text;
    std::uint64_t keyed;
  } keyed[] = {
      {"usage_usec 123\nuser_usec 1\n", 123},
      {"usage_usec_total 5\nusage_usec 7\n", 7},
      {"user_usec 1\nusage_usec  42 \n", 42},
      {"usage_usec\t5\n", 0},
      {"usage_usec abc\n", 0},
      {"usage_usec -1\n", 0},
      {"usage_usec 99999999999999999999\n", 0},
      {"", 0},
      {"usage_usec 8", 8},
  };
  for (const auto& c : keyed) EXPECT_EQ(vyrstate::parseKeyed(c.text, "usage_usec"), c.keyed) << c.text;

  struct Plain {
    const char* text;
    std::uint64_t want;
  } plain[] = {{"1048576\n", 1048576}, {"  12  ", 12}, {"", 0}, {"max\n", 0}, {"1 2", 0}, {"+5", 0},
               {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& c : plain) EXPECT_EQ(vyrstate::parseUint(c.text), c.want) << c.text;

  testsupport::TempDir dir;
  auto f = dir.write("memory.current", "777\n").string();
  EXPECT_EQ(vyrstate::readUint(f), 777u);
  // A missing file reads 0 for both readers.
  EXPECT_EQ(vyrstate::readUint(f + ".missing"), 0u);
  EXPECT_EQ(vyrstate::readKeyed(f + ".missing", "usage_usec"), 0u);
}

TEST(Spark, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> values;
    double max;
    const char* want;
  } cases[] = {
      {"empty", {}, 0, ""},
      {"all zero", {0, 0, 0}, 0, "▁▁▁"},
      {"constant", {5, 5}, 0, "██"},
      {"one value", {0.3}, 0, "█"},
      {"ramp", {0, 1, 2, 3, 4, 5, 6, 7}, 0, "▁▂▃▄▅▆▇█"},
      {"fixed max", {50, 100, 200}, 100, "▄██"},
      {"negative clamps", {-5, 10}, 0, "▁█"},
      {"all negative", {-5, -1}, 0, "▁▁"},
      {"nan is lowest", {nan, 1}, 0, "▁█"},
  };
  for (const auto& c : cases) EXPECT_EQ(vyrstate::spark(c.values, c.max), c.want) << c.name;
  // 1, 2, 4 with max 4: 1.75 → 1, 3.5 → 3, 7 → 7.
  EXPECT_EQ(vyrstate::sparkU(std::vector<std::uint64_t>{1, 2, 4}), "▂▄█");
}

TEST(HumanBytes, Table) {
  struct Case {
    std::uint64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048576, "1.0 MiB"},
      {1073741824ULL * 3, "3.0 GiB"},
      {1ULL << 40, "1.0 TiB"},
      {1ULL << 50, "1.0 PiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(vyrstate::HumanBytes(c.n), c.want) << c.n;
}

}  // namespace
