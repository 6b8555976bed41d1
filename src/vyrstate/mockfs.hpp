// The simulated host of demonstration mode: a complete fake runtime tree in
// the temporary directory, and a background loop that plays the runtime's
// part on it.
//
// StartMock wipes "<tmp>/vyr-dashboard-mock/state-root", writes the fixture
// (seven instances with their state files, logs, control groups and process
// directories; deployment files, status files, the fleet files and an env
// file; six events; a failed build's log) and starts a loop that ticks once
// a second: it answers "scale" and "restart" requests, deploys new deployment
// files about 3 s after it first sees them, keeps CPU and memory counters and
// logs moving every 2nd tick and crashes worker.1 every 17th tick. The
// dashboard gets the simulated Paths and reads and writes the same files as
// on a real host. Formats: docs/demo-host.md.
//
// Ownership and threads: a mockWorld is owned by one thread at a time. The
// MockHost owns its world and the loop's thread; nothing but that thread
// touches the world while the loop runs. The dashboard shares only files with
// it: every file the world rewrites is replaced whole by rename, so a reader
// never sees half of one; appended lines arrive in one write each. Start-up
// failures are returned; after start-up every file error is ignored (a lost
// write) and never stops the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/error.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/mock_fixture.hpp"
#include "vyrstate/paths.hpp"

namespace vyrstate {

// The simulated tree's root for a temporary directory ("/tmp" when empty):
// "<tmp>/vyr-dashboard-mock/state-root".
std::string mockRoot(const std::string& tmp_dir);

// The simulated directories under `root`; Config is empty (no configuration
// directory: sealing and notification settings are unavailable).
Paths mockPaths(const std::string& root);

class mockWorld {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // The world over mockPaths(root) with no files written yet; newMockWorld
  // builds the fixture.
  mockWorld(const std::string& root, MockSettings settings, Now now, std::uint64_t seed);

  const Paths& paths() const { return p_; }
  // Ticks run so far.
  std::uint64_t ticks() const { return ticks_; }

  // One tick of the loop, ticks counted from 1: answerControls and
  // playReconciler; on even ticks also breathe; on every 17th also
  // crashWorker.
  void tick();

  // --- the runtime's part, one step each (called by tick) ---

  // Takes the "scale" and "restart" requests of every app under Apps and
  // answers them in "last-result" with an event. Other requests stay.
  void answerControls();
  // Deploys deployment files without a status file once they have been seen for
  // 3 s or more ("blog" and dot-files never).
  void playReconciler();
  // For every live instance: maybe a log line, more CPU time, memory moved.
  void breathe();
  // worker.1 crashes and is respawned: one more restart, started now.
  void crashWorker();

  // --- operations the steps are made of ---

  // Creates instance `app`.`slot` with the next pid: state file, process
  // directory (unless spec.NoProcess), control group with its counters, and
  // 25 log lines. Errors of the state file, process directory and control
  // group are returned.
  util::Result<void> spawn(const std::string& app, std::uint32_t slot, const spawnSpec& spec);
  // Brings the app to `count` instances: new slots after the highest, the
  // highest slots removed with all their files.
  void scaleTo(const std::string& app, std::uint32_t count);
  // Restarts every instance of the app (dead ones too) now; the count.
  int restartAll(const std::string& app);
  void result(const std::string& app, const std::string& command, bool ok, const std::string& detail,
              std::int64_t ts);
  void event(std::int64_t ts, const std::string& app, const std::string& kind, const std::string& detail);
  void writeStatus(const std::string& name, bool ok, const std::string& detail, std::int64_t ts);
  void writeFleetStatus(bool ok, const std::string& detail, std::int64_t ts);
  // The deployment files, ".fleet.toml", the fleet status, the env file and the
  // status files of the fixture.
  void seedDeployments();

  std::string statePath(const std::string& app, std::uint32_t slot) const;
  std::string logPath(const std::string& app, std::uint32_t slot) const;
  std::string cgroupDir(const std::string& app, std::uint32_t slot) const;

  // stamp() of the world's clock.
  std::string stamp() const;

 private:
  std::int64_t unixNow() const;
  std::vector<Instance> instancesOf(const std::string& app) const;
  void appendLog(const std::string& app, std::uint32_t slot, std::string_view text);

  Paths p_;
  std::int64_t pidNext_ = kFirstPid;
  // When a deployment file without a status file was first noticed, by deployment name.
  std::map<std::string, std::chrono::system_clock::time_point> firstSeen_;

  MockSettings settings_;
  Now now_;
  mockRandom rng_;
  std::uint64_t ticks_ = 0;
};

// Builds the fixture world under `root` (which should not exist yet): the
// directories, the seven instances, the deployments, the events and the
// builder log. Errors creating the directories or an instance's files are
// returned ("mock fixture: %v" for the caller).
util::Result<std::unique_ptr<mockWorld>> newMockWorld(const std::string& root, const MockSettings& settings,
                                                      mockWorld::Now now, std::uint64_t seed);

// A simulated host and its running loop.
class MockHost {
 public:
  struct Options {
    mockWorld::Now now = [] { return std::chrono::system_clock::now(); };
    std::uint64_t seed = 0;  // 0: a fresh seed from std::random_device
    std::chrono::milliseconds period{1000};
    // Called on the loop's thread after every tick (tests wait on it).
    std::function<void(std::uint64_t tick)> after_tick;
  };

  // Wipes `root`, builds the fixture world there and starts the loop.
  static util::Result<std::unique_ptr<MockHost>> Start(const std::string& root, const MockSettings& settings,
                                                       Options options);
  // Stops the loop (a tick in progress finishes first).
  ~MockHost();

  MockHost(const MockHost&) = delete;
  MockHost& operator=(const MockHost&) = delete;

  const Paths& paths() const { return paths_; }
  // Makes the loop end and waits for it; idempotent.
  void Stop();

 private:
  MockHost(std::unique_ptr<mockWorld> world, Options options);
  // The loop: a tick every period until stopped; a tick's exception is
  // logged and the loop goes on.
  void run();

  std::unique_ptr<mockWorld> world_;  // touched only by the loop's thread once started
  const Paths paths_;
  const Options options_;

  std::mutex mu_;  // guards stopped_
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

// Demonstration mode's start: wipes and rebuilds the simulated host under
// mockRoot(tmp_dir), starts its loop for the rest of the process and returns
// its Paths. A failure to build the fixture is returned; the caller stops
// with "mock fixture: %v". A second call replaces the first host.
util::Result<Paths> StartMock(const std::string& tmp_dir, const MockSettings& settings = {});

// Stops the loop StartMock started (tests; the process itself never stops
// it).
void StopMock();

}  // namespace vyrstate
