/*
 * Tests the mock world, which fills a state root with fixture files and then changes them on each
 * tick. It covers instance state files, cgroup counters, proc directories, logs, deployment specs
 * and statuses, the events log and control requests. MockWorldTest gives the world a clock lambda
 * that reads now_, so step first moves now_ by one second and then ticks. Results are read back
 * through the vyrstate readers List, Events and LastResult. The last tests cover start-up
 * failures, the MockHost loop with its after_tick hook and Stop, and StartMock, which rebuilds the
 * root under a given directory.
 */
#include "vyrstate/mockfs.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "util/strict_json.hpp"
#include "vyrstate/control.hpp"
#include "vyrstate/events.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/logs.hpp"
#include "vyrstate/mock_files.hpp"
#include "vyrstate/sample.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using vyrstate::CommandResult;
using vyrstate::Event;
using vyrstate::Instance;

// 2025-01-02 12:00:00.250 UTC: a fraction, so whole seconds are floored.
const Clock::time_point kStart = Clock::from_time_t(1735819200) + 250ms;

// Gives whole seconds since the epoch, to compare with the integer Started and ts fields.
std::int64_t unix(Clock::time_point t) { return Clock::to_time_t(t); }

mode_t modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Splits on line feeds without a trailing empty entry for a final one: "a\n\nb\n" gives {"a", "",
// "b"}, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Mirrors one status record. The defaulted == compares all three fields, so EXPECT_EQ can compare
// whole records.
struct Status {
  bool ok = false;
  std::string detail;
  std::int64_t ts = 0;
  bool operator==(const Status&) const = default;
};

// nullopt for a missing file, text that does not parse, or a field the reader cannot get, so
// EXPECT_FALSE(statusOf(...)) covers every kind of absent status.
std::optional<Status> readStatus(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  auto doc = util::strict_json::parse(testsupport::readFile(file));
  if (!doc) return std::nullopt;
  Status s;
  util::strict_json::Reader r(*doc);
  r.get("ok", s.ok).get("detail", s.detail).get("ts", s.ts);
  // The chained gets are checked together, once, through result().
  if (!r.result()) return std::nullopt;
  return s;
}

// A fixture world in a temp dir, driven tick by tick on a fake clock that
// moves one second per tick.
class MockWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(077);  // the modes written must not depend on it
    // Test hosts and a test zone, so the fixture files below show these values instead of the
    // defaults.
    settings_.zone = "demo.test";
    settings_.git_https = "https://git.example.org";
    settings_.git_ssh = "git@git.example.org";
    root_ = (dir_.path() / "state-root").string();
    // The lambda reads now_ through this, so each change to now_ moves the world's clock. Seed 42
    // fixes every random draw.
    auto w = vyrstate::newMockWorld(root_, settings_, [this] { return now_; }, 42);
    ASSERT_TRUE(w) << w.error().message;
    world_ = std::move(*w);
    // Kept so the readers below use the same layout the world wrote.
    paths_ = world_->paths();
  }
  void TearDown() override { ::umask(old_umask_); }

  // One second passes, then a tick.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      now_ += 1s;
      // The time moves before the tick, so anything the tick stamps carries the new now_.
      world_->tick();
    }
  }

  std::map<std::string, Instance> instances() const {
    auto list = vyrstate::List(paths_);
    EXPECT_TRUE(list);
    std::map<std::string, Instance> out;
    // Keyed by instance name, so comparing two maps compares the whole set of instances and each
    // of their fields.
    for (auto& i : *list) out[i.Name()] = i;
    return out;
  }

  fs::path deployments() const { return paths_.Deployments; }
  std::string logOf(const std::string& name) const {
    // Reads only the current log; a rotated ".log.1" is not included.
    return testsupport::readFile(fs::path(paths_.Logs) / (name + ".log"));
  }
  std::optional<Status> statusOf(const std::string& name) const {
    return readStatus(deployments() / ".status" / (name + ".status"));
  }
  // Writes a file given by its full path inside the temp dir.
  void put(const fs::path& file, std::string_view text) {
    // The temp dir writes by relative name, so the full path is made relative to its root first.
    dir_.write(file.lexically_relative(dir_.path()).string(), text);
  }
  void submit(const std::string& app, const std::string& name, const std::string& content) {
    auto ok = vyrstate::SubmitControl(app, name, content, paths_);
    // An ASSERT in a helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(ok) << ok.error().message;
  }
  bool request(const std::string& app, const std::string& name) const {
    // True while the request file is still in the app's control directory, that is, while the
    // world has not yet taken it.
    return fs::exists(fs::path(vyrstate::controlDir(app, paths_)) / name);
  }

  testsupport::TempDir dir_;
  mode_t old_umask_ = 0;
  vyrstate::MockSettings settings_;
  std::string root_;
  // Every test starts at kStart, so ages and fixture timestamps can be checked against it.
  Clock::time_point now_ = kStart;
  std::unique_ptr<vyrstate::mockWorld> world_;
  vyrstate::Paths paths_;
};

TEST_F(MockWorldTest, PathsLieUnderTheRoot) {
  EXPECT_EQ(paths_.State, root_ + "/run/state");
  EXPECT_EQ(paths_.Logs, root_ + "/run/logs");
  EXPECT_EQ(paths_.Apps, root_ + "/apps");
  EXPECT_EQ(paths_.Deployments, root_ + "/deployments");
  EXPECT_EQ(paths_.Cgroup, root_ + "/cgroup");
  EXPECT_EQ(paths_.Proc, root_ + "/proc");
  // Config stays empty for the mock.
  EXPECT_EQ(paths_.Config, "");
  for (const std::string& d : {paths_.State, paths_.Logs, paths_.Apps, paths_.Deployments + "/.status",
                               paths_.Cgroup, paths_.Proc}) {
    // 0755 even though the umask is 077, so the world sets these modes itself.
    EXPECT_EQ(modeOf(d), 0755u) << d;
  }
  EXPECT_EQ(vyrstate::mockRoot("/var/tmp"), "/var/tmp/vyr-dashboard-mock/state-root");
  // The base directory gets "vyr-dashboard-mock/state-root" appended, and an empty base falls back
  // to /tmp.
  EXPECT_EQ(vyrstate::mockRoot(""), "/tmp/vyr-dashboard-mock/state-root");
}

// The world starts with seven fixture instances. The table gives each one's expected fields.
// Started is kStart minus the age; nextapp.1, for example, started 73 h (262800 s) before it.
// worker.2 is the only dead one.
TEST_F(MockWorldTest, FixtureInstances) {
  struct Want {
    std::string name;
    std::int64_t pid;
    std::string ip, port_name;
    std::uint16_t port;
    std::string image, addr;
    std::vector<std::string> domains;
    std::uint32_t restarts;
    std::chrono::seconds age;
    bool alive;
  } wants[] = {
      {"nextapp.1", 40001, "10.77.0.2", "web", 3000, "nextapp-0.1.4", "10.77.0.1:3000", {"test.demo.test"}, 0, 73h, true},
      {"nextapp.2", 40002, "10.77.0.3", "web", 3000, "nextapp-0.1.4", "", {}, 0, 5h, true},
      {"redis.1", 40003, "10.77.0.4", "db", 6379, "redis-8.0.2", "", {}, 0, 9h, true},
      {"postgres.1", 40004, "10.77.0.5", "db", 5432, "postgres-17.10", "", {}, 0, 49h, true},
      {"dashboard.1", 40005, "10.77.0.6", "web", 7070, "dashboard-0.1.3", "10.77.0.1:7070", {"dash.demo.test"}, 0, 1h, true},
      {"worker.1", 40006, "10.77.0.7", "job", 9090, "worker-0.1.4", "", {}, 7, 47s, true},
      {"worker.2", 40007, "10.77.0.8", "job", 9090, "worker-0.1.4", "", {}, 13, 6h, false},
  };
  auto got = instances();
  ASSERT_EQ(got.size(), std::size(wants));
  for (const auto& w : wants) {
    ASSERT_TRUE(got.count(w.name)) << w.name;
    const Instance& i = got[w.name];
    EXPECT_EQ(i.PID, w.pid) << w.name;
    EXPECT_EQ(i.IP, w.ip) << w.name;
    EXPECT_EQ(i.Ports, (std::map<std::string, std::uint16_t>{{w.port_name, w.port}})) << w.name;
    // The image path is built from the image name as "/srv/deploy/<image>-linux-x64.img".
    EXPECT_EQ(i.Image, "/srv/deploy/" + w.image + "-linux-x64.img") << w.name;
    EXPECT_EQ(i.PublishedAddr, w.addr) << w.name;
    EXPECT_EQ(i.Domains, w.domains) << w.name;
    EXPECT_EQ(i.Restarts, w.restarts) << w.name;
    EXPECT_EQ(i.Started, unix(kStart) - w.age.count()) << w.name;
    EXPECT_EQ(i.Alive, w.alive) << w.name;
    // No fixture instance has a health port, a published port or volumes.
    EXPECT_FALSE(i.HealthPort || i.PublishedPort || !i.Volumes.empty()) << w.name;

    const std::string app = i.App;
    // Each instance's cgroup directory is named "vyr-" plus the instance name.
    const fs::path group = fs::path(paths_.Cgroup) / ("vyr-" + w.name);
    EXPECT_EQ(modeOf(group), 0755u) << w.name;
    const std::uint64_t cpu = vyrstate::readKeyed((group / "cpu.stat").string(), "usage_usec");
    // CPU usage starts between 1e9 and 2e9 microseconds.
    EXPECT_GE(cpu, 1000000000u) << w.name;
    EXPECT_LT(cpu, 2000000000u) << w.name;
    // memory.current starts at exactly the app's base memory, with no line feed.
    EXPECT_EQ(testsupport::readFile(group / "memory.current"), std::to_string(vyrstate::baseMemory(app)));
    // Only live instances have a proc directory, so worker.2 has none.
    EXPECT_EQ(fs::is_directory(fs::path(paths_.Proc) / std::to_string(w.pid)), w.alive) << w.name;

    // 25 stamped fixture lines of the app.
    auto log = lines(logOf(w.name));
    ASSERT_EQ(log.size(), 25u) << w.name;
    const auto fixture = vyrstate::fixtureLogLines(app);
    for (const auto& line : log) {
      // The 11 characters are the 8-character stamp of kStart followed by " | ".
      ASSERT_EQ(line.substr(0, 11), vyrstate::stamp(kStart) + " | ") << line;
      EXPECT_NE(std::find(fixture.begin(), fixture.end(), line.substr(11)), fixture.end()) << line;
    }
  }
  // The state file as the runtime writes it: indented by one space, 0644.
  const fs::path state = fs::path(paths_.State) / "worker.2.json";
  EXPECT_EQ(modeOf(state), 0644u);
  // Rendering the parsed instance again reproduces the file byte for byte.
  EXPECT_EQ(testsupport::readFile(state), vyrstate::renderInstance(got["worker.2"]));
  EXPECT_NE(testsupport::readFile(state).find("\n \"app\": \"worker\""), std::string::npos);
}

// Spec files must match byte for byte, each at mode 0644. blog.toml has a spec but no status. The
// statuses carry ts values relative to the start, and the fleet's status lives in
// ".status/fleet.json".
TEST_F(MockWorldTest, FixtureDeploymentFiles) {
  struct Want {
    std::string file, text;
  } wants[] = {
      {"redis.toml",
       "app = \"redis\"\nversion = \"8.0\"\npublish = [\"internal:6379\"]\n\n[env]\nREDIS_PASSWORD = \"b4nana\"\n"},
      {"nextapp.toml",
       "repo = \"https://git.example.org/acme/next-dummy\"\nbuild = \"npm ci && npm run build\"\n"
       "runtime = \"node@24\"\nentrypoint = \"node .next/standalone/server.js\"\nport = 3000\n"
       "publish = [\"internal:3000\"]\ndomain = [\"test.demo.test\"]\n"},
      {"dashboard.toml",
       "github = \"acme/vyr-dashboard\"\npublish = [\"internal:7070\"]\ndomain = [\"dash.demo.test\"]\n"},
      {"worker.toml",
       "repo = \"git@git.example.org:acme/worker.git\"\ndeploy_key = \"/etc/vyr/keys/worker\"\n"
       "env_file = \"/root/worker.env\"\nbuild = \"cargo build --release\"\nruntime = \"debian@13\"\n"
       "entrypoint = \"target/release/worker\"\n"},
      {"blog.toml", "app = \"ghost\"\npublish = [\"internal:2368\"]\nenv_file = \".env/ostrel.env\"\n"},
      {".fleet.toml", "repo = \"https://git.example.org/acme/ostrel-infra\"\nhost = \"mock-host\"\n"},
      {".env/ostrel.env",
       "# shared site secrets\nPOSTGRES_PASSWORD=fake-fixtures\nGITHUB_CLIENT_SECRET=fake-fixtures\n"},
  };
  for (const auto& w : wants) {
    EXPECT_EQ(testsupport::readFile(deployments() / w.file), w.text) << w.file;
    EXPECT_EQ(modeOf(deployments() / w.file), 0644u) << w.file;
  }

  const std::int64_t t = unix(kStart);
  struct WantStatus {
    std::string name;
    Status status;
  } statuses[] = {
      {"redis", {true, "unchanged (redis-8.0.2-linux-x64.img @ 8.0.2)", t - 3600}},
      {"nextapp", {true, "deployed nextapp-0.1.0-linux-x64.img @ 6bb7edf", t - 320}},
      {"dashboard", {true, "unchanged (dashboard-0.1.1-linux-x64.img)", t - 7200}},
      {"worker", {false, "build failed (exit 101) — `vyr logs worker-builder` has the output", t - 95}},
  };
  for (const auto& s : statuses) EXPECT_EQ(statusOf(s.name), s.status) << s.name;
  EXPECT_FALSE(statusOf("blog"));
  EXPECT_EQ(readStatus(deployments() / ".status" / "fleet.json"),
            (Status{true, "synced @ c0589b10fb1e — 3 managed, 0 changed, 0 removed", t - 140}));
  // Compact JSON, keys in order.
  EXPECT_EQ(testsupport::readFile(deployments() / ".status" / "nextapp.status"),
            R"({"ok":true,"detail":"deployed nextapp-0.1.0-linux-x64.img @ 6bb7edf","ts":)" +
                std::to_string(t - 320) + "}");
}

TEST_F(MockWorldTest, FixtureEventsAndBuilderLog) {
  const std::int64_t t = unix(kStart);
  std::vector<Event> oldest_first = {
      {t - 73 * 3600, "nextapp", "deploy", "deployed nextapp-0.1.0-linux-x64.img @ 6bb7edf"},
      {t - 49 * 3600, "postgres", "deploy", "deployed postgres-17.10-linux-x64.img"},
      {t - 9 * 3600, "redis", "deploy", "deployed redis-8.0.2-linux-x64.img @ 8.0.2"},
      {t - 5 * 3600, "nextapp", "scale", "1 -> 2"},
      {t - 95, "worker", "deploy-failed", "build failed (exit 101) — `vyr logs worker-builder` has the output"},
      {t - 47, "worker", "instance-restart", "worker.1 respawned (restart #7)"},
  };
  // Events with an empty app returns the events of every app, newest first, so it is reversed to
  // compare with the oldest-first list.
  auto events = vyrstate::Events("", 100, paths_);
  std::reverse(events.begin(), events.end());
  EXPECT_EQ(events, oldest_first);
  // The events file holds exactly these six lines.
  EXPECT_EQ(lines(testsupport::readFile(fs::path(paths_.Apps) / "events.log")).size(), 6u);

  // The builder instance has a log of its own, but no state file (checked below).
  EXPECT_EQ(logOf("worker-builder.1"),
            "npm warn deprecated glob@7.2.3\n"
            "added 214 packages in 42s\n"
            "> worker@0.3.1 build\n"
            "> cargo build --release\n"
            "   Compiling worker v0.3.1 (/work)\n"
            "error[E0308]: mismatched types --> src/consume.rs:47:18\n"
            "error: could not compile `worker` (bin \"worker\") due to 1 previous error\n");
  EXPECT_FALSE(fs::exists(fs::path(paths_.State) / "worker-builder.1.json"));
}

TEST_F(MockWorldTest, ScaleUpThenDownWithAllFiles) {
  submit("nextapp", "scale", "3");
  step();
  // Taking the request removes its file.
  EXPECT_FALSE(request("nextapp", "scale"));
  auto got = instances();
  ASSERT_TRUE(got.count("nextapp.3"));
  const Instance& n3 = got["nextapp.3"];
  EXPECT_EQ(n3.PID, 40008);
  EXPECT_EQ(n3.IP, "10.77.0.9");
  EXPECT_EQ(n3.Ports, (std::map<std::string, std::uint16_t>{{"web", 3000}}));
  EXPECT_TRUE(n3.Domains.empty());
  EXPECT_EQ(n3.PublishedAddr, "");
  EXPECT_EQ(n3.ImageVersion(), "0.1.4");
  // The new instance is stamped with the time of the tick that made it.
  EXPECT_EQ(n3.Started, unix(now_));
  EXPECT_EQ(n3.Restarts, 0u);
  EXPECT_TRUE(n3.Alive);
  EXPECT_EQ(lines(logOf("nextapp.3")).size(), 25u);
  EXPECT_EQ(vyrstate::LastResult("nextapp", paths_), (CommandResult{"scale", true, "scaled to 3", unix(now_)}));
  auto newest = vyrstate::Events("nextapp", 1, paths_);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0], (Event{unix(now_), "nextapp", "scale", "-> 3"}));

  // Back to one: slots 2 and 3 go with every file they had.
  put(fs::path(paths_.Logs) / "nextapp.2.log.1", "old\n");
  submit("nextapp", "scale", "1");
  step();
  got = instances();
  EXPECT_TRUE(got.count("nextapp.1"));
  EXPECT_FALSE(got.count("nextapp.2"));
  EXPECT_FALSE(got.count("nextapp.3"));
  EXPECT_EQ(got.size(), 7u - 1u);
  // Pairs each removed slot with its pid: 40002 from the fixtures and 40008 from the scale-up
  // above.
  for (const auto& [slot, pid] : std::map<std::string, std::string>{{"2", "40002"}, {"3", "40008"}}) {
    EXPECT_FALSE(fs::exists(fs::path(paths_.State) / ("nextapp." + slot + ".json"))) << slot;
    EXPECT_FALSE(fs::exists(fs::path(paths_.Proc) / pid)) << slot;
    EXPECT_FALSE(fs::exists(fs::path(paths_.Cgroup) / ("vyr-nextapp." + slot))) << slot;
    EXPECT_FALSE(fs::exists(fs::path(paths_.Logs) / ("nextapp." + slot + ".log"))) << slot;
    EXPECT_FALSE(fs::exists(fs::path(paths_.Logs) / ("nextapp." + slot + ".log.1"))) << slot;
  }
  // The kept slot 1 keeps its proc directory.
  EXPECT_TRUE(fs::exists(fs::path(paths_.Proc) / "40001"));
  EXPECT_EQ(vyrstate::LastResult("nextapp", paths_)->Detail, "scaled to 1");
  EXPECT_EQ(vyrstate::Events("nextapp", 1, paths_)[0].Detail, "-> 1");

  // Scaling up again continues the pid sequence.
  submit("nextapp", "scale", "+2");
  step();
  EXPECT_EQ(instances()["nextapp.2"].PID, 40009);
  EXPECT_EQ(vyrstate::LastResult("nextapp", paths_)->Detail, "scaled to 2");
}

// ghost has no instances to copy a port from, so it gets web on 8080.
TEST_F(MockWorldTest, ScalingAnAppWithoutInstancesUsesTheDefaultPort) {
  submit("ghost", "scale", "1");
  step();
  auto got = instances();
  ASSERT_TRUE(got.count("ghost.1"));
  EXPECT_EQ(got["ghost.1"].Ports, (std::map<std::string, std::uint16_t>{{"web", 8080}}));
}

// Every bad count is taken and answered "bad count" and changes nothing else. "0" and "-2" parse
// as counts but are still rejected. "4294967296" fits int64 yet is rejected too, and the 20-digit
// value does not parse at all.
TEST_F(MockWorldTest, BadCountsChangeNothing) {
  const char* bad[] = {"0", "-2", "abc", "", "2.5", "+-1", "4294967296", "99999999999999999999"};
  const auto before = instances();
  const std::string events_before = testsupport::readFile(fs::path(paths_.Apps) / "events.log");
  for (const char* text : bad) {
    submit("nextapp", "scale", text);
    step();
    EXPECT_FALSE(request("nextapp", "scale")) << text;
    EXPECT_EQ(vyrstate::LastResult("nextapp", paths_), (CommandResult{"scale", false, "bad count", unix(now_)}))
        << text;
    EXPECT_EQ(instances(), before) << text;
    EXPECT_EQ(testsupport::readFile(fs::path(paths_.Apps) / "events.log"), events_before) << text;
  }
}

TEST_F(MockWorldTest, ARestartWaitsOneTickBehindABadScale) {
  // Two requests are waiting. The first tick answers only the bad scale and leaves the restart in
  // place; the second tick answers the restart.
  submit("worker", "scale", "0");
  submit("worker", "restart", "");
  step();
  EXPECT_EQ(vyrstate::LastResult("worker", paths_)->Detail, "bad count");
  EXPECT_TRUE(request("worker", "restart"));
  step();
  EXPECT_FALSE(request("worker", "restart"));
  EXPECT_EQ(vyrstate::LastResult("worker", paths_), (CommandResult{"restart", true, "rolled 2 instances", unix(now_)}));
}

// A restart rolls every slot of the app, the dead worker.2 included. Each slot gets Started set to
// the tick time and one log line. PID, restart count and liveness stay the same, and other apps
// are untouched.
TEST_F(MockWorldTest, RestartRollsEverySlotTheDeadOneToo) {
  const auto before = instances();
  submit("worker", "restart", "");
  step();
  auto got = instances();
  for (const std::string name : {"worker.1", "worker.2"}) {
    EXPECT_EQ(got[name].Started, unix(now_)) << name;
    EXPECT_EQ(got[name].PID, before.at(name).PID) << name;
    EXPECT_EQ(got[name].Restarts, before.at(name).Restarts) << name;
    EXPECT_EQ(got[name].Alive, before.at(name).Alive) << name;
    // world_->stamp() is the stamp of the current clock, which is the time the last tick wrote.
    EXPECT_EQ(lines(logOf(name)).back(), world_->stamp() + " | rolling restart: new instance up") << name;
  }
  EXPECT_EQ(got["nextapp.1"].Started, before.at("nextapp.1").Started);
  EXPECT_EQ(vyrstate::LastResult("worker", paths_), (CommandResult{"restart", true, "rolled 2 instances", unix(now_)}));
  EXPECT_EQ(vyrstate::Events("worker", 1, paths_)[0], (Event{unix(now_), "worker", "restart", "rolling restart (2 slots)"}));
}

// snapshot, restore and exec requests are never taken. After three ticks their files are still
// there, and no result is written.
TEST_F(MockWorldTest, OtherRequestsStayUnanswered) {
  submit("nextapp", "snapshot", "");
  submit("nextapp", "restore", "snap-1");
  ASSERT_TRUE(vyrstate::SubmitExec("nextapp", 1, "0123456789abcdef01234567", paths_));
  step(3);
  for (const char* name : {"snapshot", "restore", "exec"}) EXPECT_TRUE(request("nextapp", name)) << name;
  EXPECT_FALSE(vyrstate::LastResult("nextapp", paths_));
}

TEST_F(MockWorldTest, ARequestThatCannotBeTakenIsNotActedOn) {
  // A "restart" that cannot be removed (here a directory with content) would
  // otherwise be answered again on every tick.
  put(fs::path(vyrstate::controlDir("worker", paths_)) / "restart" / "x", "");
  const std::string events_before = testsupport::readFile(fs::path(paths_.Apps) / "events.log");
  step(3);
  // No result is written and no event is logged.
  EXPECT_FALSE(vyrstate::LastResult("worker", paths_));
  EXPECT_EQ(testsupport::readFile(fs::path(paths_.Apps) / "events.log"), events_before);
}

TEST_F(MockWorldTest, NewSpecDeploysOnTheThirdTickAfterFirstSight) {
  put(deployments() / "foo.toml", "app = \"foo\"\n");
  step();  // first sight
  step(2);
  EXPECT_FALSE(statusOf("foo"));
  EXPECT_FALSE(instances().count("foo.1"));
  step();  // 3 s after first sight
  auto status = statusOf("foo");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok);
  EXPECT_EQ(status->ts, unix(now_));
  EXPECT_TRUE(RE2::FullMatch(status->detail, R"(deployed foo-0\.1\.0-linux-x64\.img @ [0-9a-f]{7})"))
      << status->detail;
  auto newest = vyrstate::Events("foo", 5, paths_);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0], (Event{unix(now_), "foo", "deploy", status->detail}));
  auto got = instances();
  ASSERT_TRUE(got.count("foo.1"));
  EXPECT_EQ(got["foo.1"].Image, "/srv/deploy/foo-0.1.4-linux-x64.img");
  EXPECT_EQ(got["foo.1"].ImageVersion(), "0.1.4");
  EXPECT_EQ(got["foo.1"].Ports, (std::map<std::string, std::uint16_t>{{"web", 8080}}));
  EXPECT_EQ(got["foo.1"].PID, 40008);
  EXPECT_TRUE(got["foo.1"].Alive);

  // Deployed once: later ticks leave it be.
  step(5);
  EXPECT_EQ(vyrstate::Events("foo", 5, paths_).size(), 1u);
  EXPECT_EQ(statusOf("foo"), status);
}

// playReconciler runs the deploy check without a full tick. 2999999999 ns is 1 ns short of 3 s and
// does not deploy; exactly 3 s does, so the wait includes its end point.
TEST_F(MockWorldTest, DeployWaitsThreeFullSeconds) {
  put(deployments() / "foo.toml", "app = \"foo\"\n");
  const auto seen = now_;
  world_->playReconciler();
  now_ = seen + 2999999999ns;
  world_->playReconciler();
  EXPECT_FALSE(statusOf("foo"));
  now_ = seen + 3s;
  world_->playReconciler();
  EXPECT_TRUE(statusOf("foo"));
}

TEST_F(MockWorldTest, RunningAppWithoutStatusIsRedeployedNotRespawned) {
  // Without its status, nextapp looks new to the reconciler.
  fs::remove(deployments() / ".status" / "nextapp.status");
  step(4);
  auto status = statusOf("nextapp");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->detail.starts_with("deployed nextapp-0.1.0-linux-x64.img @ ")) << status->detail;
  // A deploy writes a status and an event but starts no further instance, so the count stays at
  // seven.
  EXPECT_EQ(instances().size(), 7u);
  EXPECT_FALSE(instances().count("nextapp.3"));
}

// Only "<name>.toml" files whose name does not start with a dot are deployed. blog.toml never is,
// nor are dot files, other extensions or ".tmp" names. After ten ticks there is still no status
// for any of them, and there are still seven instances and six events.
TEST_F(MockWorldTest, BlogAndDotFilesNeverDeploy) {
  put(deployments() / ".hidden.toml", "app = \"hidden\"\n");
  put(deployments() / "notes.txt", "app = \"notes\"\n");
  put(deployments() / ".foo.toml.tmp", "app = \"foo\"\n");
  step(10);
  for (const char* name : {"blog", "hidden", ".hidden", "notes", "foo", ".foo"}) {
    EXPECT_FALSE(statusOf(name)) << name;
  }
  EXPECT_EQ(instances().size(), 7u);
  EXPECT_EQ(vyrstate::Events("", 100, paths_).size(), 6u);
}

// worker.1 crashes on tick 17. Its restart count goes from 7 to 8 and Started becomes the tick
// time, while its PID stays the same. Three log lines end with "attempt 9", one more than the new
// count. Seventeen further ticks bring the next crash (#9), and the dead worker.2 stays at 13.
TEST_F(MockWorldTest, WorkerCrashesEverySeventeenthTick) {
  step(16);
  EXPECT_EQ(instances()["worker.1"].Restarts, 7u);
  step();
  auto w1 = instances()["worker.1"];
  EXPECT_EQ(w1.Restarts, 8u);
  EXPECT_EQ(w1.Started, unix(now_));
  EXPECT_EQ(w1.PID, 40006);
  EXPECT_TRUE(w1.Alive);
  auto log = lines(logOf("worker.1"));
  ASSERT_GE(log.size(), 3u);
  const std::string s = world_->stamp() + " | ";
  EXPECT_EQ(log[log.size() - 3], s + "panic: connection reset by peer (queue upstream)");
  // The middle line is only checked for its stamp.
  EXPECT_TRUE(log[log.size() - 2].starts_with(s)) << log[log.size() - 2];
  EXPECT_EQ(log.back(), s + "worker starting (attempt 9) — connecting to queue…");
  EXPECT_EQ(vyrstate::Events("worker", 1, paths_)[0],
            (Event{unix(now_), "worker", "instance-restart", "worker.1 respawned (restart #8)"}));
  EXPECT_EQ(instances()["worker.2"].Restarts, 13u);

  step(17);
  EXPECT_EQ(instances()["worker.1"].Restarts, 9u);
  EXPECT_EQ(vyrstate::Events("worker", 1, paths_)[0].Detail, "worker.1 respawned (restart #9)");
}

TEST_F(MockWorldTest, NoWorkerNoCrash) {
  // Without worker.1's state file the crash has nothing to act on, so 17 ticks add no event and do
  // not bring the instance back.
  fs::remove(fs::path(paths_.State) / "worker.1.json");
  step(17);
  EXPECT_EQ(vyrstate::Events("", 100, paths_).size(), 6u);
  EXPECT_FALSE(instances().count("worker.1"));
}

// Live counters move only on even ticks. On each of those, cpu grows by one cpuDelta, memory
// wanders and at most one log line is added. The dead worker.2 is left alone, and its memory stays
// at base.
TEST_F(MockWorldTest, BreathingMovesLiveCountersOnEvenTicks) {
  struct Counters {
    std::uint64_t cpu, mem;
    std::size_t log_lines;
  };
  auto read = [&](const std::string& name) {
    const fs::path group = fs::path(paths_.Cgroup) / ("vyr-" + name);
    return Counters{vyrstate::readKeyed((group / "cpu.stat").string(), "usage_usec"),
                    vyrstate::readUint((group / "memory.current").string()), lines(logOf(name)).size()};
  };
  const auto names = {"nextapp.1", "nextapp.2", "redis.1", "postgres.1", "dashboard.1", "worker.1", "worker.2"};
  std::map<std::string, Counters> start;
  for (const std::string name : names) start[name] = read(name);

  // Tick 1 is odd.
  step();  // odd tick: nothing moves
  for (const std::string name : names) {
    EXPECT_EQ(read(name).cpu, start[name].cpu) << name;
    EXPECT_EQ(read(name).log_lines, start[name].log_lines) << name;
  }

  constexpr int kBreaths = 8;
  // The 15 steps run ticks 2..16, and the even ones among them are 2, 4, ..., 16: eight breaths.
  // The crash on tick 17 is not reached.
  step(2 * kBreaths - 1);  // ticks 2..16: eight breaths, no crash yet
  std::size_t new_lines = 0;
  for (const std::string name : names) {
    const Counters now = read(name);
    const std::string app = name.substr(0, name.find('.'));
    const std::uint64_t base = vyrstate::baseMemory(app);
    if (name == "worker.2") {  // dead: left alone
      EXPECT_EQ(now.cpu, start[name].cpu);
      EXPECT_EQ(now.mem, base);
      EXPECT_EQ(now.log_lines, start[name].log_lines);
      continue;
    }
    const std::uint64_t spent = now.cpu - start[name].cpu;
    const std::uint64_t per_breath_max = app == "worker" ? 300000 : app == "nextapp" ? 180000
                                         : app == "postgres" ? 600000 : 10000;
    EXPECT_GT(now.cpu, start[name].cpu) << name;
    // Eight breaths, each below its app's per-breath maximum.
    EXPECT_LT(spent, kBreaths * per_breath_max) << name;
    // Memory stays within the bounds wander clamps to.
    EXPECT_GE(now.mem, base * 3 / 4) << name;
    EXPECT_LE(now.mem, base * 5 / 4) << name;
    EXPECT_LE(now.log_lines - start[name].log_lines, static_cast<std::size_t>(kBreaths)) << name;
    new_lines += now.log_lines - start[name].log_lines;
  }
  // Some log line is added across all instances together, although any one instance may add none.
  EXPECT_GT(new_lines, 0u);
  // The counter files keep their form.
  const std::string cpu_text = testsupport::readFile(fs::path(paths_.Cgroup) / "vyr-redis.1" / "cpu.stat");
  // cpu.stat keeps its one keyed line with a line feed, and memory.current stays a bare number.
  EXPECT_TRUE(RE2::FullMatch(cpu_text, R"(usage_usec [0-9]+\n)")) << cpu_text;
  const std::string mem_text = testsupport::readFile(fs::path(paths_.Cgroup) / "vyr-redis.1" / "memory.current");
  EXPECT_TRUE(RE2::FullMatch(mem_text, "[0-9]+")) << mem_text;
}

TEST_F(MockWorldTest, DefaultSettingsPointAtThePublicCodeHost) {
  testsupport::TempDir other;
  // Empty settings select the defaults, which point at the public code host and the example.com
  // zone.
  auto w = vyrstate::newMockWorld((other.path() / "r").string(), {}, [] { return kStart; }, 1);
  ASSERT_TRUE(w);
  const fs::path d = (*w)->paths().Deployments;
  EXPECT_EQ(vyrstate::parseInstance(testsupport::readFile(fs::path((*w)->paths().State) / "nextapp.1.json"))
                ->Domains,
            std::vector<std::string>{"test.example.com"});
  EXPECT_TRUE(testsupport::readFile(d / "nextapp.toml").starts_with("repo = \"https://github.com/acme/next-dummy\"\n"));
  EXPECT_TRUE(testsupport::readFile(d / "worker.toml").starts_with("repo = \"git@github.com:acme/worker.git\"\n"));
  EXPECT_EQ(testsupport::readFile(d / ".fleet.toml"),
            "repo = \"https://github.com/acme/ostrel-infra\"\nhost = \"mock-host\"\n");
}

// --- start-up and the loop ------------------------------------------------------

TEST(MockStart, FixtureFailureIsReturned) {
  // Every root here lies under a regular file. newMockWorld, MockHost::Start and StartMock all
  // return an error instead of building a world.
  testsupport::TempDir dir;
  dir.write("file", "x");
  auto w = vyrstate::newMockWorld((dir.path() / "file" / "root").string(), {}, [] { return kStart; }, 1);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message.find("not a directory"), std::string::npos) << w.error().message;

  auto host = vyrstate::MockHost::Start((dir.path() / "file" / "root").string(), {}, {});
  ASSERT_FALSE(host);
  // Here the regular file is the base directory that StartMock builds its root under.
  auto paths = vyrstate::StartMock((dir.path() / "file").string());
  ASSERT_FALSE(paths);
  EXPECT_FALSE(paths.error().message.empty());
}

TEST(MockStart, LoopTicksAnswersAndStops) {
  testsupport::TempDir dir;
  const std::string root = (dir.path() / "root").string();
  // A stale state file from an earlier run; Start must remove it.
  dir.write("root/run/state/stale.1.json", R"({"app":"stale","n":1})");

  // mockPaths gives the same layout the host reports, so requests can be sent before asking the
  // host.
  const vyrstate::Paths paths = vyrstate::mockPaths(root);
  std::promise<void> answered;
  bool signalled = false;  // only the loop's thread touches it
  vyrstate::MockHost::Options options;
  // A 1 ms period makes the loop answer quickly.
  options.period = 1ms;
  options.seed = 9;
  // Runs on the loop thread after each tick. The flag makes sure the promise is set only once,
  // since setting it a second time would throw.
  options.after_tick = [&](std::uint64_t) {
    if (!signalled && vyrstate::LastResult("redis", paths)) {
      signalled = true;
      answered.set_value();
    }
  };
  auto host = vyrstate::MockHost::Start(root, {}, options);
  ASSERT_TRUE(host) << host.error().message;
  EXPECT_EQ((*host)->paths(), paths);
  EXPECT_FALSE(fs::exists(dir.path() / "root/run/state/stale.1.json"));
  ASSERT_TRUE(vyrstate::SubmitControl("redis", "scale", "2", paths));
  // The wait is bounded, so a loop that never answers fails the test instead of hanging it.
  ASSERT_EQ(answered.get_future().wait_for(10s), std::future_status::ready);
  (*host)->Stop();
  EXPECT_EQ(vyrstate::LastResult("redis", paths)->Detail, "scaled to 2");
  // Stopped: a new request stays.
  ASSERT_TRUE(vyrstate::SubmitControl("redis", "restart", "", paths));
  (*host)->Stop();
  // The file is still there after Stop, which the test calls a second time above; calling Stop
  // twice is allowed.
  EXPECT_TRUE(fs::exists(fs::path(vyrstate::controlDir("redis", paths)) / "restart"));
}

// StartMock rebuilds the state root under the given directory: the stale state file is gone and
// the seven fixture instances are back. The data directory beside the root is left as it was.
// StopMock runs before the checks, so no tick can change the files while they are read.
TEST(MockStart, StartMockWipesAndRebuildsUnderTmp) {
  testsupport::TempDir dir;
  dir.write("vyr-dashboard-mock/state-root/run/state/stale.1.json", R"({"app":"stale","n":1})");
  dir.write("vyr-dashboard-mock/data/auth.json", "{}");
  auto paths = vyrstate::StartMock(dir.path().string());
  ASSERT_TRUE(paths) << paths.error().message;
  vyrstate::StopMock();
  EXPECT_EQ(paths->State, (dir.path() / "vyr-dashboard-mock/state-root/run/state").string());
  EXPECT_EQ(paths->Config, "");
  auto list = vyrstate::List(*paths);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 7u);
  // The demonstration account beside the root is not touched.
  EXPECT_EQ(testsupport::readFile(dir.path() / "vyr-dashboard-mock/data/auth.json"), "{}");
}

}  // namespace
