// What the simulated host starts with and how its numbers move: the fixture
// instances, deployment files, status files, events and builder log of the
// demonstration host, the fixture log lines of each app, base memories and
// the ranges of the CPU and memory wandering.
//
// All of it is pure data or pure functions of their arguments; the random
// draws take the caller's generator (seeded once per simulated host), so a
// test with a fixed seed sees a fixed sequence. Safe from any thread as long
// as each generator is used by one thread. Formats: docs/demo-host.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyrstate {

// The settings of the demonstration host. The repository slugs are fixed;
// where they are cloned from is not.
struct MockSettings {
  // The domain under which the fixture apps are published ("test.<zone>",
  // "dash.<zone>").
  std::string zone = "example.com";
  // Base of the code host's HTTPS clone addresses ("<base>/acme/next-dummy").
  std::string git_https = "https://github.com";
  // User and host of the code host's SSH clone addresses
  // ("<user@host>:acme/worker.git").
  std::string git_ssh = "git@github.com";
};

// The simulated host's random source: any non-cryptographic generator will
// do; only the ranges below are fixed.
using mockRandom = std::mt19937_64;

// A uniform draw from lo up to but not including hi (lo < hi).
std::int64_t draw(mockRandom& rng, std::int64_t lo, std::int64_t hi);

// How an instance is made (see mockWorld::spawn).
struct spawnSpec {
  std::string Port;                  // "<name>:<number>", for example "web:3000"
  std::string PublishedAddr;         // empty: none
  std::vector<std::string> Domains;  // empty: none
  std::string Version;               // empty: kDefaultVersion
  std::uint32_t Restarts = 0;
  // Start time; none means the moment of spawning.
  std::optional<std::chrono::system_clock::time_point> Started;
  bool NoProcess = false;  // leave out the process directory: the instance shows dead
};

inline constexpr std::string_view kDefaultVersion = "0.1.4";
inline constexpr std::string_view kDefaultPort = "web:8080";
inline constexpr std::int64_t kFirstPid = 40001;

// A fixture instance: app, slot, how it is made; Started in the spawn spec is
// unused here, `age` says how long ago it started.
struct fixtureInstance {
  std::string App;
  std::uint32_t Slot = 0;
  spawnSpec Spec;
  std::chrono::seconds Age{0};
};

// The seven fixture instances in creation order.
std::vector<fixtureInstance> fixtureInstances(const MockSettings& settings);

// A fixture file: its path relative to the deployments directory and its
// bytes.
struct fixtureFile {
  std::string Name;
  std::string Text;
};

// The five deployment files (<name>.toml) followed by ".fleet.toml".
std::vector<fixtureFile> fixtureSpecFiles(const MockSettings& settings);

// The shared env file ".env/ostrel.env".
fixtureFile fixtureEnvFile();

// A fixture deployment status (or the fleet's, named "fleet").
struct fixtureStatus {
  std::string Name;
  bool OK = false;
  std::string Detail;
  std::chrono::seconds Age{0};
};

// The four deployment status files, in writing order.
std::vector<fixtureStatus> fixtureStatuses();
fixtureStatus fixtureFleetStatus();

// A fixture event; Age is how long before start-up it happened.
struct fixtureEvent {
  std::chrono::seconds Age{0};
  std::string App;
  std::string Kind;
  std::string Detail;
};

// The six fixture events, oldest first.
std::vector<fixtureEvent> fixtureEvents();

// The failed build's output, written unstamped to "worker-builder.1.log".
std::span<const std::string_view> builderLogLines();

// The log lines an app's instances write (the fallback set for apps
// without their own).
std::span<const std::string_view> fixtureLogLines(std::string_view app);

// One of the app's fixture log lines, picked at random.
std::string logLine(std::string_view app, mockRandom& rng);

// The memory an app's instances start at and wander around, in bytes.
std::uint64_t baseMemory(std::string_view app);

// CPU microseconds an instance of `app` spends between two breaths (2 s).
std::uint64_t cpuDelta(std::string_view app, mockRandom& rng);

// The next memory reading: `base` when `current` is 0, else `current` moved
// by at most base/40 either way and kept between base*3/4 and base*5/4.
std::uint64_t wander(std::uint64_t current, std::uint64_t base, mockRandom& rng);

}  // namespace vyrstate
