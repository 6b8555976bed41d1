// The app list as every overview/app page poll and every sampler pass builds
// it: List over N state files (half of them live in a fake process table),
// then the stack membership and AppsWithStacks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "util/fs.hpp"
#include "vyrstate/instances.hpp"

namespace fs = std::filesystem;

namespace {

// A temp host with `count` state files spread over count/4 apps (four slots
// each) and a stack holding a third of the apps.
class Host {
 public:
  explicit Host(int count) {
    std::string pattern = (fs::temp_directory_path() / "vyrbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    paths.State = (root_ / "state").string();
    paths.Proc = (root_ / "proc").string();
    paths.Deployments = (root_ / "deployments").string();
    fs::create_directories(paths.State);
    fs::create_directories(root_ / "deployments" / ".status");
    std::string members;
    for (int i = 0; i < count; ++i) {
      int app = i / 4;
      vyrstate::Instance inst{
          .App = "app" + std::to_string(app),
          .N = static_cast<std::uint32_t>(i % 4 + 1),
          .PID = 10000 + i,
          .IP = "10.0.0." + std::to_string(i % 250 + 1),
          .Ports = {{"http", 8080}},
          .Image = "/var/lib/vyr/images/app" + std::to_string(app) + "-1.4.2-linux-x64.img",
          .Started = 1700000000 + i,
          .Restarts = static_cast<std::uint32_t>(i % 3),
          .PublishedAddr = "app" + std::to_string(app) + ".example.org",
          .Domains = {"app" + std::to_string(app) + ".example.org"},
      };
      auto ok = util::writeFileAtomic(paths.State + "/" + inst.Name() + ".json",
                                      vyrstate::renderInstance(inst), 0644);
      if (!ok) throw std::runtime_error(ok.error().message);
      if (i % 2 == 0) fs::create_directories(root_ / "proc" / std::to_string(inst.PID));
      if (i % 4 == 0 && app % 3 == 0) members += inst.App + "\n";
    }
    auto ok =
        util::writeFileAtomic((root_ / "deployments/.status/shop.members").string(), members, 0644);
    if (!ok) throw std::runtime_error(ok.error().message);
  }
  ~Host() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  vyrstate::Paths paths;

 private:
  fs::path root_;
};

void BM_List(benchmark::State& state) {
  Host host(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = vyrstate::List(host.paths);
    if (!list || list->size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("wrong list");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_List)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// List + StackMembers + AppsWithStacks: one app-list build of a page poll.
void BM_AppList(benchmark::State& state) {
  Host host(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = vyrstate::List(host.paths);
    auto stacks = vyrstate::StackMembers(host.paths);
    auto apps = vyrstate::AppsWithStacks(list.value_or(std::vector<vyrstate::Instance>{}),
                                         stacks.value_or(std::map<std::string, std::string>{}));
    benchmark::DoNotOptimize(apps);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The decoding alone, without the file system.
void BM_ParseInstance(benchmark::State& state) {
  vyrstate::Instance inst{.App = "web",
                          .N = 1,
                          .PID = 4242,
                          .Ports = {{"http", 8080}},
                          .Image = "/srv/web-1.4.2.img",
                          .Started = 1700000000,
                          .Domains = {"web.example.org"}};
  std::string text = vyrstate::renderInstance(inst);
  for (auto _ : state) benchmark::DoNotOptimize(vyrstate::parseInstance(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseInstance);

}  // namespace
