/*
 * Holds the demonstration host's starting data and the random steps its numbers take. The fixture
 * functions return fresh vectors built from constants and from the zone and clone bases in
 * MockSettings. The TOML texts are put together line by line with str and list, whose values pass
 * through tomlString. Log-line tables are chosen by app name, with kOtherLines for any name not
 * listed. logLine, cpuDelta and wander all go through draw on the caller's generator, so their
 * results depend on the seed and on the order of calls.
 */
#include "vyrstate/mock_fixture.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "vyrstate/mock_files.hpp"

namespace vyrstate {

namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Used by both the worker's status file and its deploy-failed event, so the two show the same
// text; kNextappDeploy does the same for nextapp's status and deploy event.
constexpr std::string_view kFailedBuild =
    "build failed (exit 101) — `vyr logs worker-builder` has the output";
constexpr std::string_view kNextappDeploy = "deployed nextapp-0.1.0-linux-x64.img @ 6bb7edf";

// "key = "value"\n" with the value as a TOML basic string.
std::string str(std::string_view key, std::string_view value) {
  return std::string(key) + " = " + tomlString(value) + "\n";
}

// "key = ["value"]\n": a one-element array of strings.
std::string list(std::string_view key, std::string_view value) {
  return std::string(key) + " = [" + tomlString(value) + "]\n";
}

constexpr std::string_view kNextappLines[] = {
    "GET / 200 in 14ms", "GET /api/posts 200 in 38ms", "GET /_next/static/chunks/main.js 200 in 2ms",
    "POST /api/subscribe 201 in 91ms", "GET /pricing 200 in 11ms"};
constexpr std::string_view kRedisLines[] = {"* 1 changes in 3600 seconds. Saving...",
                                            "* Background saving terminated with success",
                                            "* DB saved on disk"};
constexpr std::string_view kPostgresLines[] = {
    "LOG:  checkpoint starting: time", "LOG:  checkpoint complete: wrote 12 buffers (0.1%)",
    "LOG:  automatic vacuum of table \"app.public.events\""};
constexpr std::string_view kDashboardLines[] = {"GET /partials/apps 200", "GET /partials/logs/nextapp 200",
                                                "GET /deploy 200"};
constexpr std::string_view kWorkerLines[] = {"consumed job 8471 (emails.welcome) in 120ms",
                                             "consumed job 8472 (emails.digest) in 340ms",
                                             "queue depth: 3"};
constexpr std::string_view kOtherLines[] = {"ready — listening on :8080", "request handled in 9ms"};

constexpr std::string_view kBuilderLines[] = {
    "npm warn deprecated glob@7.2.3",
    "added 214 packages in 42s",
    "> worker@0.3.1 build",
    "> cargo build --release",
    "   Compiling worker v0.3.1 (/work)",
    "error[E0308]: mismatched types --> src/consume.rs:47:18",
    "error: could not compile `worker` (bin \"worker\") due to 1 previous error"};

}  // namespace

std::int64_t draw(mockRandom& rng, std::int64_t lo, std::int64_t hi) {
  assert(lo < hi);
  // uniform_int_distribution includes both of its bounds, hence hi - 1: draw(rng, 0, 3) yields 0,
  // 1 or 2. A fresh distribution is built for each call, so no state is kept besides the
  // generator.
  return std::uniform_int_distribution<std::int64_t>(lo, hi - 1)(rng);
}

std::vector<fixtureInstance> fixtureInstances(const MockSettings& settings) {
  // `alive` is stored inverted as NoProcess, so passing false leaves the instance without a
  // process directory; worker slot 2 is the only one made that way.
  auto make = [](std::string app, std::uint32_t slot, std::string port, std::string addr,
                 std::vector<std::string> domains, std::string version, std::uint32_t restarts,
                 seconds age, bool alive) {
    fixtureInstance f;
    f.App = std::move(app);
    f.Slot = slot;
    f.Spec.Port = std::move(port);
    f.Spec.PublishedAddr = std::move(addr);
    f.Spec.Domains = std::move(domains);
    f.Spec.Version = std::move(version);
    f.Spec.Restarts = restarts;
    f.Spec.NoProcess = !alive;
    f.Age = age;
    return f;
  };
  // With the default zone these are "test.example.com" and "dash.example.com", published by
  // nextapp slot 1 and by dashboard.
  const std::string test = "test." + settings.zone;
  const std::string dash = "dash." + settings.zone;
  // Only Age is set here; Spec.Started stays empty, and newMockWorld fills it in as its start time
  // minus Age.
  return {
      make("nextapp", 1, "web:3000", "10.77.0.1:3000", {test}, "", 0, hours(73), true),
      make("nextapp", 2, "web:3000", "", {}, "", 0, hours(5), true),
      make("redis", 1, "db:6379", "", {}, "8.0.2", 0, hours(9), true),
      make("postgres", 1, "db:5432", "", {}, "17.10", 0, hours(49), true),
      make("dashboard", 1, "web:7070", "10.77.0.1:7070", {dash}, "0.1.3", 0, hours(1), true),
      make("worker", 1, "job:9090", "", {}, "", 7, seconds(47), true),
      make("worker", 2, "job:9090", "", {}, "", 13, hours(6), false),
  };
}

std::vector<fixtureFile> fixtureSpecFiles(const MockSettings& settings) {
  const std::string test = "test." + settings.zone;
  const std::string dash = "dash." + settings.zone;
  // blog.toml gets no entry in fixtureStatuses, and playReconciler skips "blog", so it never
  // deploys. .fleet.toml starts with a dot, which playReconciler also passes over.
  return {
      {"redis.toml", str("app", "redis") + str("version", "8.0") + list("publish", "internal:6379") +
                         "\n[env]\n" + str("REDIS_PASSWORD", "b4nana")},
      {"nextapp.toml", str("repo", settings.git_https + "/acme/next-dummy") +
                           str("build", "npm ci && npm run build") + str("runtime", "node@24") +
                           str("entrypoint", "node .next/standalone/server.js") + "port = 3000\n" +
                           list("publish", "internal:3000") + list("domain", test)},
      {"dashboard.toml",
       str("github", "acme/vyr-dashboard") + list("publish", "internal:7070") + list("domain", dash)},
      {"worker.toml", str("repo", settings.git_ssh + ":acme/worker.git") +
                          str("deploy_key", "/etc/vyr/keys/worker") + str("env_file", "/root/worker.env") +
                          str("build", "cargo build --release") + str("runtime", "debian@13") +
                          str("entrypoint", "target/release/worker")},
      {"blog.toml", str("app", "ghost") + list("publish", "internal:2368") +
                        str("env_file", ".env/ostrel.env")},
      {".fleet.toml", str("repo", settings.git_https + "/acme/ostrel-infra") + str("host", "mock-host")},
  };
}

fixtureFile fixtureEnvFile() {
  // The name includes a subdirectory; putFile creates ".env" under the deployments directory when
  // the file is written.
  return {".env/ostrel.env",
          "# shared site secrets\nPOSTGRES_PASSWORD=fake-fixtures\nGITHUB_CLIENT_SECRET=fake-fixtures\n"};
}

std::vector<fixtureStatus> fixtureStatuses() {
  // Each Age is subtracted from the seeding time to give the file's ts: 3600 s puts redis's ts one
  // hour before start-up.
  return {
      {"redis", true, "unchanged (redis-8.0.2-linux-x64.img @ 8.0.2)", seconds(3600)},
      {"nextapp", true, std::string(kNextappDeploy), seconds(320)},
      {"dashboard", true, "unchanged (dashboard-0.1.1-linux-x64.img)", seconds(7200)},
      {"worker", false, std::string(kFailedBuild), seconds(95)},
  };
}

fixtureStatus fixtureFleetStatus() {
  return {"fleet", true, "synced @ c0589b10fb1e — 3 managed, 0 changed, 0 removed", seconds(140)};
}

std::vector<fixtureEvent> fixtureEvents() {
  return {
      {hours(73), "nextapp", "deploy", std::string(kNextappDeploy)},
      {hours(49), "postgres", "deploy", "deployed postgres-17.10-linux-x64.img"},
      {hours(9), "redis", "deploy", "deployed redis-8.0.2-linux-x64.img @ 8.0.2"},
      {hours(5), "nextapp", "scale", "1 -> 2"},
      {seconds(95), "worker", "deploy-failed", std::string(kFailedBuild)},
      {seconds(47), "worker", "instance-restart", "worker.1 respawned (restart #7)"},
  };
}

std::span<const std::string_view> builderLogLines() { return kBuilderLines; }

// Comparisons are exact, so "Worker" or any unknown app gets kOtherLines. The spans point at
// static arrays and stay valid for the whole program.
std::span<const std::string_view> fixtureLogLines(std::string_view app) {
  if (app == "nextapp") return kNextappLines;
  if (app == "redis") return kRedisLines;
  if (app == "postgres") return kPostgresLines;
  if (app == "dashboard") return kDashboardLines;
  if (app == "worker") return kWorkerLines;
  return kOtherLines;
}

std::string logLine(std::string_view app, mockRandom& rng) {
  auto lines = fixtureLogLines(app);
  // The index is drawn from 0 to size - 1; every table is non-empty, so draw's lo < hi holds.
  return std::string(lines[static_cast<std::size_t>(draw(rng, 0, static_cast<std::int64_t>(lines.size())))]);
}

std::uint64_t baseMemory(std::string_view app) {
  if (app == "worker") return 46137344;      // 44 MiB
  if (app == "nextapp") return 190840832;    // 182 MiB
  if (app == "postgres") return 100663296;   // 96 MiB
  if (app == "dashboard") return 14680064;   // 14 MiB
  return 9437184;                            // 9 MiB
}

// Values are microseconds with the upper end excluded: a nextapp instance adds 40000 to 179999 per
// breath.
std::uint64_t cpuDelta(std::string_view app, mockRandom& rng) {
  auto d = [&](std::int64_t lo, std::int64_t hi) { return static_cast<std::uint64_t>(draw(rng, lo, hi)); };
  if (app == "worker") return d(0, 300000);
  if (app == "nextapp") return d(40000, 180000);
  if (app == "postgres") {
    // Mostly quiet, with a spike one breath in six.
    if (draw(rng, 0, 6) == 0) return d(200000, 600000);
    return d(5000, 25000);
  }
  return d(1000, 10000);
}

std::uint64_t wander(std::uint64_t current, std::uint64_t base, mockRandom& rng) {
  // A reading of 0 restarts at base, the same value spawn writes to memory.current at creation.
  if (current == 0) return base;
  // Signed arithmetic on bounded values: a step down from a small reading
  // must not wrap around. Readings beyond any sane size are capped first; the
  // upper limit brings them down anyway.
  constexpr auto kCap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4);
  const auto b = static_cast<std::int64_t>(std::min(base, kCap));
  const auto cur = static_cast<std::int64_t>(std::min(current, kCap));
  // Worked example with the 9 MiB base 9437184: step is 235929, the draw adds anything from
  // -235929 to +235929, and the result is clamped to 7077888..11796480. When step is 0, draw(rng,
  // 0, 1) returns 0 and the reading stays put.
  const std::int64_t step = b / 40;
  std::int64_t next = cur + draw(rng, 0, 2 * step + 1) - step;
  next = std::min(next, b * 5 / 4);
  next = std::max(next, b * 3 / 4);
  return static_cast<std::uint64_t>(next);
}

}  // namespace vyrstate
