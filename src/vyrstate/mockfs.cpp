/*
 * Runs a simulated runtime host inside a directory tree, laid out like the paths the dashboard
 * reads: state files, logs, cgroup counters, process directories and deployment files.
 * newMockWorld creates the directories, spawns the fixture instances and seeds the deployment and
 * status files, the event log and the builder log. MockHost::Start first wipes the root, then owns
 * the world and a thread that calls mockWorld::tick once per period. Each tick answers scale and
 * restart requests, turns newly seen deployment files into deployments, and on set ticks advances
 * counters and logs or crashes worker slot 1. StartMock and StopMock keep at most one host in a
 * mutex-guarded global.
 */
#include "vyrstate/mockfs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path.hpp"
#include "vyrstate/control.hpp"
#include "vyrstate/logs.hpp"
#include "vyrstate/mock_files.hpp"
#include "vyrstate/sample.hpp"

namespace vyrstate {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr mode_t kDirMode = 0755;
constexpr int kSpawnLogLines = 25;
// A deployment file is deployed once it has been seen for 3 s or more.
constexpr std::chrono::nanoseconds kDeployAfter{2999999999};
constexpr std::int64_t kMaxDeployDraw = 268435455;  // exclusive: seven hex digits

std::int64_t unixSeconds(Clock::time_point t) {
  // Floors toward the earlier second, so a time 0.5 s before the epoch gives -1 rather than 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The entry names of `dir` in byte order; none when it cannot be listed.
std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error code stops the loop at the first failure and keeps the names read so far; a missing
  // directory gives an empty list. Sorting fixes the order in which apps and files are visited,
  // and with it the order of random draws.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes a request file; only a request that could be taken is acted on, so
// one that cannot be removed is not answered again on every tick.
bool take(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// "<name>:<number>" split at its last colon.
util::Result<std::pair<std::string, std::uint16_t>> parsePortSpec(const std::string& spec) {
  // rfind keeps any earlier colons in the name: "a:b:3000" splits into "a:b" and 3000. from_chars
  // into a uint16_t fails above 65535, so "web:70000" is rejected, as are "web:" and "web:30x".
  auto colon = spec.rfind(':');
  if (colon == std::string::npos) return util::fail("bad port spec \"" + spec + "\"");
  std::string_view digits = std::string_view(spec).substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return util::fail("bad port spec \"" + spec + "\"");
  }
  return std::pair{spec.substr(0, colon), port};
}

}  // namespace

std::string mockRoot(const std::string& tmp_dir) {
  // An empty tmp_dir falls back to /tmp, giving "/tmp/vyr-dashboard-mock/state-root".
  return util::joinPath(tmp_dir.empty() ? "/tmp" : tmp_dir, "vyr-dashboard-mock", "state-root");
}

Paths mockPaths(const std::string& root) {
  Paths p;
  p.State = util::joinPath(root, "run/state");
  p.Logs = util::joinPath(root, "run/logs");
  p.Apps = util::joinPath(root, "apps");
  p.Deployments = util::joinPath(root, "deployments");
  p.Cgroup = util::joinPath(root, "cgroup");
  p.Proc = util::joinPath(root, "proc");
  p.Config = "";
  return p;
}

// --- mockWorld ----------------------------------------------------------------

mockWorld::mockWorld(const std::string& root, MockSettings settings, Now now, std::uint64_t seed)
    : p_(mockPaths(root)), settings_(std::move(settings)), now_(std::move(now)), rng_(seed) {}

std::int64_t mockWorld::unixNow() const { return unixSeconds(now_()); }

std::string mockWorld::stamp() const { return vyrstate::stamp(now_()); }

std::string mockWorld::statePath(const std::string& app, std::uint32_t slot) const {
  return util::joinPath(p_.State, fmt::format("{}.{}.json", app, slot));
}

std::string mockWorld::logPath(const std::string& app, std::uint32_t slot) const {
  return util::joinPath(p_.Logs, fmt::format("{}.{}.log", app, slot));
}

std::string mockWorld::cgroupDir(const std::string& app, std::uint32_t slot) const {
  return util::joinPath(p_.Cgroup, fmt::format("vyr-{}.{}", app, slot));
}

std::vector<Instance> mockWorld::instancesOf(const std::string& app) const {
  auto all = List(p_);
  std::vector<Instance> out;
  if (!all) return out;
  for (auto& i : *all) {
    if (i.App == app) out.push_back(std::move(i));
  }
  return out;
}

void mockWorld::appendLog(const std::string& app, std::uint32_t slot, std::string_view text) {
  appendFile(logPath(app, slot), text);
}

void mockWorld::tick() {
  // ticks_ is counted before the checks, so tick 1 does not breathe; breathing runs on ticks 2, 4,
  // 6… and the crash on 17, 34…, with both on tick 34. Control requests are answered before the
  // reconciler runs.
  ++ticks_;
  answerControls();
  playReconciler();
  if (ticks_ % 2 == 0) breathe();
  if (ticks_ % 17 == 0) crashWorker();
}

util::Result<void> mockWorld::spawn(const std::string& app, std::uint32_t slot, const spawnSpec& spec) {
  // The port is checked before anything is written, so a bad spec leaves no files. A later failure
  // returns with the earlier files already in place.
  auto port = parsePortSpec(spec.Port);
  if (!port) return std::unexpected(port.error());
  Instance in;
  in.App = app;
  in.N = slot;
  // Every spawn takes a new PID and derives the IP from it: PID 40001 gives 10.77.0.2.
  in.PID = pidNext_++;
  in.IP = fmt::format("10.77.0.{}", in.PID - 39999);
  in.Ports = {{port->first, port->second}};
  // An empty Version falls back to kDefaultVersion: nextapp gets
  // "/srv/deploy/nextapp-0.1.4-linux-x64.img".
  in.Image = fmt::format("/srv/deploy/{}-{}-linux-x64.img", app,
                         spec.Version.empty() ? kDefaultVersion : std::string_view(spec.Version));
  in.Started = spec.Started ? unixSeconds(*spec.Started) : unixNow();
  in.Restarts = spec.Restarts;
  in.PublishedAddr = spec.PublishedAddr;
  in.Domains = spec.Domains;
  if (auto ok = putFile(statePath(app, slot), renderInstance(in)); !ok) return ok;

  // Leaving out /proc/<pid> is what makes a NoProcess instance show as dead; its state, cgroup and
  // log files are still written.
  if (!spec.NoProcess) {
    if (auto ok = util::makeDirs(util::joinPath(p_.Proc, std::to_string(in.PID)), kDirMode); !ok) return ok;
  }

  const std::string group = cgroupDir(app, slot);
  if (auto ok = util::makeDirs(group, kDirMode); !ok) return ok;
  // The CPU counter starts at a random 1000000000 to 1999999999 microseconds, and breathe adds to
  // it later; memory starts at the app's base, around which wander keeps it.
  const std::int64_t usage = draw(rng_, 1000000000, 2000000000);
  if (auto ok = putFile(util::joinPath(group, "cpu.stat"), fmt::format("usage_usec {}\n", usage)); !ok) {
    return ok;
  }
  if (auto ok = putFile(util::joinPath(group, "memory.current"), std::to_string(baseMemory(app))); !ok) {
    return ok;
  }

  std::string lines;
  for (int i = 0; i < kSpawnLogLines; ++i) lines += stamp() + " | " + logLine(app, rng_) + "\n";
  appendLog(app, slot, lines);
  return {};
}

void mockWorld::result(const std::string& app, const std::string& command, bool ok,
                       const std::string& detail, std::int64_t ts) {
  // If the control directory cannot be made, the result is dropped. Otherwise last-result is
  // replaced whole, so only the latest answer per app remains.
  const std::string dir = controlDir(app, p_);
  if (!util::makeDirs(dir, kDirMode)) return;
  writeFile(util::joinPath(dir, "last-result"), renderCommandResult({command, ok, detail, ts}));
}

void mockWorld::event(std::int64_t ts, const std::string& app, const std::string& kind,
                      const std::string& detail) {
  // All apps share one event log under Apps, one JSON object per line. appendFile does not create
  // directories; newMockWorld makes Apps at start.
  appendFile(util::joinPath(p_.Apps, "events.log"), renderEventLine({ts, app, kind, detail}) + "\n");
}

void mockWorld::writeStatus(const std::string& name, bool ok, const std::string& detail, std::int64_t ts) {
  writeFile(util::joinPath(p_.Deployments, ".status", name + ".status"), renderStatus(ok, detail, ts));
}

void mockWorld::writeFleetStatus(bool ok, const std::string& detail, std::int64_t ts) {
  writeFile(util::joinPath(p_.Deployments, ".status", "fleet.json"), renderStatus(ok, detail, ts));
}

void mockWorld::seedDeployments() {
  const std::int64_t now = unixNow();
  // The env file lands in the ".env" subdirectory, which putFile creates. Each status ts is the
  // seeding time minus the fixture's age.
  for (const auto& f : fixtureSpecFiles(settings_)) writeFile(util::joinPath(p_.Deployments, f.Name), f.Text);
  const fixtureStatus fleet = fixtureFleetStatus();
  writeFleetStatus(fleet.OK, fleet.Detail, now - fleet.Age.count());
  const fixtureFile env = fixtureEnvFile();
  writeFile(util::joinPath(p_.Deployments, env.Name), env.Text);
  for (const auto& s : fixtureStatuses()) writeStatus(s.Name, s.OK, s.Detail, now - s.Age.count());
}

void mockWorld::answerControls() {
  for (const std::string& app : sortedNames(p_.Apps)) {
    const std::string dir = controlDir(app, p_);
    const std::string scale = util::joinPath(dir, "scale");
    // A request is acted on only after it has been both read and removed; one that vanishes
    // between the two steps is ignored.
    if (auto text = util::readFile(scale); text && take(scale)) {
      auto n = parseCount(*text);
      // Slots are 32-bit numbers: a count beyond them is as bad as 0.
      if (!n || *n <= 0 || *n > std::numeric_limits<std::uint32_t>::max()) {
        result(app, "scale", false, "bad count", unixNow());
        continue;  // a waiting restart is taken on a later tick
      }
      scaleTo(app, static_cast<std::uint32_t>(*n));
      result(app, "scale", true, fmt::format("scaled to {}", *n), unixNow());
      event(unixNow(), app, "scale", fmt::format("-> {}", *n));
    }
    const std::string restart = util::joinPath(dir, "restart");
    struct stat st{};
    // Any entry named restart counts, whatever its type or contents. lstat does not follow links,
    // so even a dangling symbolic link triggers a restart.
    if (::lstat(restart.c_str(), &st) == 0 && take(restart)) {
      int k = restartAll(app);
      // An app with no instances still gets a successful result, "rolled 0 instances".
      result(app, "restart", true, fmt::format("rolled {} instances", k), unixNow());
      event(unixNow(), app, "restart", fmt::format("rolling restart ({} slots)", k));
    }
  }
}

void mockWorld::scaleTo(const std::string& app, std::uint32_t count) {
  // Both loops work from this one listing. Instances spawned by the first loop are not in it, so
  // the removal loop sees only instances that existed before the call.
  const std::vector<Instance> list = instancesOf(app);
  const std::uint64_t j = list.size();

  spawnSpec spec;
  spec.Port = std::string(kDefaultPort);
  // New instances copy the first port of the first listed instance; with none listed they use
  // kDefaultPort.
  if (!list.empty() && !list.front().Ports.empty()) {
    const auto& [name, number] = *list.front().Ports.begin();
    spec.Port = fmt::format("{}:{}", name, number);
  }
  // New slots follow the existing ones, which are taken to be 1..j.
  for (std::uint64_t k = j + 1; k <= count; ++k) {
    // Each new slot gets its own start time. A failed spawn is logged, and the loop goes on to the
    // next slot.
    spec.Started = now_();
    const auto slot = static_cast<std::uint32_t>(k);
    if (auto ok = spawn(app, slot, spec); !ok) {
      util::logLine(fmt::format("mock: spawn {}.{}: {}", app, slot, ok.error().message));
    }
  }

  std::error_code ec;
  // Shrinking drops the listed entries past the first `count`, in listing order: with five listed
  // and count 2, entries 2, 3 and 4 lose their state file, process and cgroup directories and both
  // log files. Removal errors are not reported.
  for (std::uint64_t k = count; k < j; ++k) {
    const Instance& in = list[k];
    ::unlink(statePath(in.App, in.N).c_str());
    fs::remove_all(util::joinPath(p_.Proc, std::to_string(in.PID)), ec);
    fs::remove_all(cgroupDir(in.App, in.N), ec);
    const std::string log = logPath(in.App, in.N);
    ::unlink(log.c_str());
    ::unlink((log + ".1").c_str());
  }
}

int mockWorld::restartAll(const std::string& app) {
  const std::vector<Instance> list = instancesOf(app);
  // Each instance is a copy, so only Started changes; Restarts and every other field are written
  // back as they were.
  for (Instance in : list) {
    in.Started = unixNow();
    writeFile(statePath(in.App, in.N), renderInstance(in));
    appendLog(in.App, in.N, stamp() + " | rolling restart: new instance up\n");
  }
  return static_cast<int>(list.size());
}

void mockWorld::playReconciler() {
  for (const std::string& file : sortedNames(p_.Deployments)) {
    // Only "<name>.toml" files count. Names starting with a dot, such as .fleet.toml, are not
    // treated as deployments.
    if (!file.ends_with(".toml") || file.starts_with(".")) continue;
    const std::string name = file.substr(0, file.size() - 5);
    if (name == "blog") continue;  // stays pending for good
    struct stat st{};
    // A status file means the deployment already happened; without one, the wait starts or
    // continues.
    if (::stat(util::joinPath(p_.Deployments, ".status", name + ".status").c_str(), &st) == 0) continue;

    const Clock::time_point now = now_();
    auto seen = firstSeen_.find(name);
    // The first sighting only records the time. The deployment happens on a later tick, once more
    // than kDeployAfter has passed, which is at least 3 s. Afterwards the status file keeps the
    // name from being tracked again.
    if (seen == firstSeen_.end()) {
      firstSeen_.emplace(name, now);
      continue;
    }
    if (now - seen->second <= kDeployAfter) continue;
    firstSeen_.erase(seen);

    const std::string detail =
        fmt::format("deployed {}-0.1.0-linux-x64.img @ {:07x}", name, draw(rng_, 0, kMaxDeployDraw));
    writeStatus(name, true, detail, unixSeconds(now));
    event(unixSeconds(now), name, "deploy", detail);
    // An app that already has instances only gets the status and event; one with none gets slot 1
    // on kDefaultPort.
    if (instancesOf(name).empty()) {
      spawnSpec spec;
      spec.Port = std::string(kDefaultPort);
      spec.Started = now;
      if (auto ok = spawn(name, 1, spec); !ok) {
        util::logLine(fmt::format("mock: spawn {}.1: {}", name, ok.error().message));
      }
    }
  }
}

void mockWorld::breathe() {
  auto list = List(p_);
  if (!list) return;
  for (const Instance& in : *list) {
    // Dead instances keep their counters and logs unchanged.
    if (!in.Alive) continue;
    // The draw is non-zero two times in three, so on average two breaths in three add a log line.
    if (draw(rng_, 0, 3) != 0) appendLog(in.App, in.N, stamp() + " | " + logLine(in.App, rng_) + "\n");
    const std::string group = cgroupDir(in.App, in.N);
    const std::string cpu = util::joinPath(group, "cpu.stat");
    // cpu.stat is read, increased by the app's delta and replaced whole, keeping the "usage_usec
    // N" form that spawn wrote.
    writeFile(cpu, fmt::format("usage_usec {}\n", readKeyed(cpu, "usage_usec") + cpuDelta(in.App, rng_)));
    const std::string mem = util::joinPath(group, "memory.current");
    writeFile(mem, std::to_string(wander(readUint(mem), baseMemory(in.App), rng_)));
  }
}

void mockWorld::crashWorker() {
  const std::string path = statePath("worker", 1);
  auto text = util::readFile(path);
  if (!text) return;
  // If worker slot 1 has no state file, or it cannot be parsed, nothing happens this time.
  auto in = parseInstance(*text);
  if (!in) return;
  in->Restarts += 1;
  in->Started = unixNow();
  writeFile(path, renderInstance(*in));
  const std::string s = stamp();
  // All three lines share one stamp. The attempt number is Restarts + 1, taken after the increment
  // and widened to 64 bits first: a worker at 7 restarts goes to 8, logs attempt 9 and records
  // "restart #8".
  appendLog("worker", 1,
            s + " | panic: connection reset by peer (queue upstream)\n" + s +
                " | task 1 [running]: worker::queue::consume()\n" + s +
                fmt::format(" | worker starting (attempt {}) — connecting to queue…\n",
                            static_cast<std::uint64_t>(in->Restarts) + 1));
  event(unixNow(), "worker", "instance-restart", fmt::format("worker.1 respawned (restart #{})", in->Restarts));
}

util::Result<std::unique_ptr<mockWorld>> newMockWorld(const std::string& root, const MockSettings& settings,
                                                      mockWorld::Now now, std::uint64_t seed) {
  // One start time serves every fixture age, so instance start times and event timestamps line up
  // with each other.
  const Clock::time_point start = now();
  auto w = std::make_unique<mockWorld>(root, settings, std::move(now), seed);
  const Paths& p = w->paths();
  // These directories must exist before any spawn, because appendFile in spawn and event does not
  // create Logs or Apps.
  for (const std::string& dir :
       {p.State, p.Logs, p.Apps, util::joinPath(p.Deployments, ".status"), p.Cgroup, p.Proc}) {
    if (auto ok = util::makeDirs(dir, kDirMode); !ok) return std::unexpected(ok.error());
  }
  for (const fixtureInstance& f : fixtureInstances(settings)) {
    spawnSpec spec = f.Spec;
    spec.Started = start - f.Age;
    // Any failed spawn aborts construction and leaves the partly built tree on disk.
    if (auto ok = w->spawn(f.App, f.Slot, spec); !ok) return std::unexpected(ok.error());
  }
  w->seedDeployments();
  for (const fixtureEvent& e : fixtureEvents()) {
    w->event(unixSeconds(start - e.Age), e.App, e.Kind, e.Detail);
  }
  std::string builder;
  for (std::string_view line : builderLogLines()) (builder += line) += "\n";
  appendFile(util::joinPath(p.Logs, "worker-builder.1.log"), builder);
  return w;
}

// --- MockHost -----------------------------------------------------------------

util::Result<std::unique_ptr<MockHost>> MockHost::Start(const std::string& root, const MockSettings& settings,
                                                        Options options) {
  std::error_code ec;
  // remove_all on a missing root is not an error, so only a real removal failure stops the start.
  fs::remove_all(root, ec);
  if (ec) return util::fail("remove " + root + ": " + util::errnoText(ec.value()));
  std::uint64_t seed = options.seed;
  if (seed == 0) {
    std::random_device device;
    // A seed of 0 means none was given: two draws from random_device fill the high and low halves
    // of the 64-bit seed.
    seed = (static_cast<std::uint64_t>(device()) << 32) | device();
  }
  auto world = newMockWorld(root, settings, options.now, seed);
  if (!world) return std::unexpected(world.error());
  return std::unique_ptr<MockHost>(new MockHost(std::move(*world), std::move(options)));
}

MockHost::MockHost(std::unique_ptr<mockWorld> world, Options options)
    : world_(std::move(world)), paths_(world_->paths()), options_(std::move(options)) {
  // The thread starts once all members are set and captures this; ~MockHost calls Stop, which
  // joins the thread before the members are destroyed.
  thread_ = std::thread([this] { run(); });
}

MockHost::~MockHost() { Stop(); }

void MockHost::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  // A thread cannot join itself, so join is skipped when Stop runs on the tick thread, as from
  // after_tick. A second call finds the thread no longer joinable and only sets the flag again.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void MockHost::run() {
  using std::chrono::steady_clock;
  auto next = steady_clock::now() + options_.period;
  std::unique_lock lock(mu_);
  // wait_until returns true as soon as stopped_ is set, even mid-wait; it returns false when the
  // deadline passes, and that runs a tick.
  while (!cv_.wait_until(lock, next, [this] { return stopped_; })) {
    // The lock is released during the tick, so Stop can set the flag without waiting for the tick
    // to end. Exceptions are logged, and the loop carries on.
    lock.unlock();
    try {
      world_->tick();
      if (options_.after_tick) options_.after_tick(world_->ticks());
    } catch (const std::exception& e) {
      util::logLine(std::string("mock: tick: ") + e.what());
    } catch (...) {
      util::logLine("mock: tick: unknown error");
    }
    lock.lock();
    // A late tick is not made up for: the next one comes a period later.
    next += options_.period;
    // With period P, a tick that finishes past its next deadline moves the deadline to now + P
    // instead of running the missed ticks back to back.
    if (auto now = steady_clock::now(); next <= now) next = now + options_.period;
  }
}

// --- StartMock ----------------------------------------------------------------

namespace {

std::mutex g_host_mu;  // guards g_host
std::unique_ptr<MockHost> g_host;

}  // namespace

util::Result<Paths> StartMock(const std::string& tmp_dir, const MockSettings& settings) {
  std::lock_guard lock(g_host_mu);
  // The old host is destroyed first, which stops its thread, before Start wipes and rebuilds the
  // same root.
  if (g_host) g_host.reset();
  auto host = MockHost::Start(mockRoot(tmp_dir), settings, MockHost::Options{});
  if (!host) return std::unexpected(host.error());
  g_host = std::move(*host);
  // Paths is returned by value, so the caller's copy outlives the host.
  return g_host->paths();
}

void StopMock() {
  std::lock_guard lock(g_host_mu);
  // Destroying the host stops and joins its thread; the files under the root stay on disk.
  g_host.reset();
}

}  // namespace vyrstate
