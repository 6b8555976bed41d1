// What one poll of the monitoring fragments costs in the process, beside the
// raw cost of the files it reads: the apps table (GET /partials/apps) over a
// host of N instances in apps of four slots, and the live block
// (GET /partials/app/web) of one app holding all N instances, for N = 10,
// 100 and 1000. The handlers are called directly (no socket, no guard); the
// live block's instances have sampler series of 24 points, so every row draws
// sparklines. bench/monitor_wrk.sh measures the same over HTTP.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/render.hpp"
#include "server/server.hpp"
#include "util/fs.hpp"
#include "util/path.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/logs.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Shape { Spread, Single };

// A temp host with `count` state files: Spread puts them in count/4 apps of
// four slots (every third app in stack "shop"), Single in one app "web".
// Half of the instances are alive; the live ones have control-group counters.
class Host {
 public:
  Host(int count, Shape shape) {
    std::string pattern = (fs::temp_directory_path() / "vyrbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    paths.State = (root_ / "state").string();
    paths.Logs = (root_ / "logs").string();
    paths.Apps = (root_ / "apps").string();
    paths.Deployments = (root_ / "deployments").string();
    paths.Cgroup = (root_ / "cgroup").string();
    paths.Proc = (root_ / "proc").string();
    for (const auto& d : {paths.State, paths.Logs, paths.Apps, paths.Cgroup, paths.Proc})
      fs::create_directories(d);
    fs::create_directories(root_ / "deployments" / ".status");
    std::string members;
    for (int i = 0; i < count; ++i) {
      const int app = shape == Shape::Spread ? i / 4 : 0;
      const std::string name = shape == Shape::Spread ? "app" + std::to_string(app) : "web";
      vyrstate::Instance inst{
          .App = name,
          .N = static_cast<std::uint32_t>(shape == Shape::Spread ? i % 4 + 1 : i + 1),
          .PID = 10000 + i,
          .IP = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
          .Ports = {{"http", 8080}},
          .Image = "/var/lib/vyr/images/" + name + "-1.4.2-linux-x64.img",
          .Started = 1700000000 + i,
          .Restarts = static_cast<std::uint32_t>(i % 3),
          .PublishedAddr = name + ".example.org",
          .Domains = {name + ".example.org"},
      };
      write(paths.State + "/" + inst.Name() + ".json", vyrstate::renderInstance(inst));
      if (i % 2 == 0) {
        fs::create_directories(root_ / "proc" / std::to_string(inst.PID));
        auto group = root_ / "cgroup" / ("vyr-" + inst.Name());
        fs::create_directories(group);
        write((group / "cpu.stat").string(), "usage_usec " + std::to_string(1000000 + i) + "\n");
        write((group / "memory.current").string(), std::to_string(50 * 1048576 + i) + "\n");
      }
      if (shape == Shape::Spread && i % 4 == 0 && app % 3 == 0) members += name + "\n";
    }
    write((root_ / "deployments/.status/shop.members").string(), members);
  }
  ~Host() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  vyrstate::Paths paths;

 private:
  static void write(const std::string& path, const std::string& text) {
    auto ok = util::writeFileAtomic(path, text, 0644);
    if (!ok) throw std::runtime_error(ok.error().message);
  }
  fs::path root_;
};

// One host per shape and size, made on first use and kept for the run.
Host& host(int count, Shape shape) {
  static std::map<std::pair<int, Shape>, std::unique_ptr<Host>> hosts;
  auto& h = hosts[{count, shape}];
  if (!h) h = std::make_unique<Host>(count, shape);
  return *h;
}

// A server over the host whose sampler holds 24 points per live instance.
std::unique_ptr<server::server> serverFor(Host& h) {
  auto now = std::make_shared<std::chrono::system_clock::time_point>(1'700'000'000s);
  auto sampler = std::make_shared<vyrstate::Sampler>(h.paths, [now] { return *now; }, 4096);
  for (int pass = 0; pass < 24; ++pass) {
    *now += 3s;
    sampler->step();
  }
  auto pages = server::parseTemplates();
  if (!pages) throw std::runtime_error(pages.error().message);
  return std::make_unique<server::server>(h.paths, sampler, nullptr, std::move(*pages));
}

// The raw cost: list the state directory and read every file whole.
void BM_ReadStateFiles(benchmark::State& state, Shape shape) {
  Host& h = host(static_cast<int>(state.range(0)), shape);
  for (auto _ : state) {
    std::size_t bytes = 0;
    DIR* dir = ::opendir(h.paths.State.c_str());
    while (auto* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (!name.ends_with(".json")) continue;
      auto text = util::readFile(util::joinPath(h.paths.State, name));
      bytes += text ? text->size() : 0;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(bytes);
  }
}

// List: the raw read plus parsing and the liveness test.
void BM_List(benchmark::State& state, Shape shape) {
  Host& h = host(static_cast<int>(state.range(0)), shape);
  for (auto _ : state) benchmark::DoNotOptimize(vyrstate::List(h.paths));
}

// One fragment handler over a host of state.range(0) instances.
void measureFragment(benchmark::State& state, Shape shape, http::Request req,
                     void (server::server::*handler)(http::Response&, const http::Request&) const) {
  Host& h = host(static_cast<int>(state.range(0)), shape);
  auto srv = serverFor(h);
  std::size_t size = 0;
  for (auto _ : state) {
    http::Response res;
    ((*srv).*handler)(res, req);
    size = res.body.size();
    benchmark::DoNotOptimize(res.body);
  }
  state.counters["html_bytes"] = static_cast<double>(size);
}

void BM_AppsFragment(benchmark::State& state) {
  measureFragment(state, Shape::Spread, http::newRequest("GET", "/partials/apps"),
                  &server::server::appsPartial);
}

void BM_LiveBlock(benchmark::State& state) {
  http::Request req = http::newRequest("GET", "/partials/app/web");
  req.params["name"] = "web";
  measureFragment(state, Shape::Single, std::move(req), &server::server::appPartial);
}

// The live block's view model alone: app lookup, control probe, last
// result, snapshots and the shaped rows, without rendering.
void BM_LiveData(benchmark::State& state) {
  Host& h = host(static_cast<int>(state.range(0)), Shape::Single);
  auto srv = serverFor(h);
  for (auto _ : state) {
    auto app = srv->findApp("web");
    benchmark::DoNotOptimize(srv->liveData("web", *app));
  }
}

#define SIZES ->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)
BENCHMARK_CAPTURE(BM_ReadStateFiles, spread, Shape::Spread) SIZES;
BENCHMARK_CAPTURE(BM_List, spread, Shape::Spread) SIZES;
BENCHMARK(BM_AppsFragment) SIZES;
BENCHMARK_CAPTURE(BM_ReadStateFiles, single, Shape::Single) SIZES;
BENCHMARK_CAPTURE(BM_List, single, Shape::Single) SIZES;
BENCHMARK(BM_LiveData) SIZES;
BENCHMARK(BM_LiveBlock) SIZES;

}  // namespace
