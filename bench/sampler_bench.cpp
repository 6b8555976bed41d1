// The sampler's cost on a busy host: one pass over 1000 live instances whose
// counters sit in a fake control-group tree, and the heap the sampler holds
// for those 1000 series once every one is full.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vyrstate/instances.hpp"
#include "vyrstate/sample.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kInstances = 1000;

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A host tree in a temp dir: 1000 instances (100 apps of 10 slots), each with
// a control group holding "cpu.stat" and "memory.current", each alive.
struct FakeHost {
  fs::path root;
  vyrstate::Paths paths;
  std::vector<vyrstate::Instance> instances;

  FakeHost() {
    std::string pattern = (fs::temp_directory_path() / "vyrbench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    paths.State = (root / "state").string();
    paths.Cgroup = (root / "cgroup").string();
    paths.Proc = (root / "proc").string();
    fs::create_directories(paths.State);
    fs::create_directories(paths.Proc);
    for (int i = 0; i < kInstances; ++i) {
      vyrstate::Instance in;
      in.App = "app-" + std::to_string(i / 10);
      in.N = static_cast<std::uint32_t>(i % 10 + 1);
      in.PID = 10000 + i;
      in.Alive = true;
      fs::path group = root / "cgroup" / ("vyr-" + in.Name());
      fs::create_directories(group);
      writeFile(group / "cpu.stat", "usage_usec " + std::to_string(1000000 + i) +
                                        "\nuser_usec 1\nsystem_usec 2\nnr_periods 0\n");
      writeFile(group / "memory.current", std::to_string(50 * 1048576 + i) + "\n");
      writeFile(root / "state" / (in.Name() + ".json"), vyrstate::renderInstance(in));
      fs::create_directories(root / "proc" / std::to_string(in.PID));
      instances.push_back(std::move(in));
    }
  }
  ~FakeHost() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

FakeHost& host() {
  static FakeHost h;
  return h;
}

// sample() over an instance list already in memory: the counter reads and
// the series updates, under the lock.
void BM_SamplePass1000(benchmark::State& state) {
  FakeHost& h = host();
  auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  vyrstate::Sampler sampler(h.paths, [&] { return now; }, 4096);
  for (auto _ : state) {
    now += 3s;
    sampler.sample(h.instances);
  }
  state.counters["instances"] = static_cast<double>(sampler.seriesCount());
}
BENCHMARK(BM_SamplePass1000)->Unit(benchmark::kMillisecond);

// A whole loop step: listing and parsing 1000 state files, the liveness test,
// then the pass.
void BM_SamplerStep1000(benchmark::State& state) {
  FakeHost& h = host();
  auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  vyrstate::Sampler sampler(h.paths, [&] { return now; }, 4096);
  for (auto _ : state) {
    now += 3s;
    sampler.step();
  }
  state.counters["instances"] = static_cast<double>(sampler.seriesCount());
}
BENCHMARK(BM_SamplerStep1000)->Unit(benchmark::kMillisecond);

// Heap held by a sampler with 1000 full series (40 points each): the
// allocator's in-use bytes after 50 passes minus those before the sampler
// existed. Reported as counters; the time is that of building it.
void BM_SamplerMemory1000(benchmark::State& state) {
  FakeHost& h = host();
  double held = 0;
  for (auto _ : state) {
    auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    const std::size_t before = ::mallinfo2().uordblks;
    auto sampler = std::make_unique<vyrstate::Sampler>(h.paths, [&] { return now; }, 4096);
    for (int pass = 0; pass < 50; ++pass) {
      now += 3s;
      sampler->sample(h.instances);
    }
    held = static_cast<double>(::mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(sampler->Stats("app-0.1"));
  }
  state.counters["held_bytes"] = held;
  state.counters["bytes_per_instance"] = held / kInstances;
}
BENCHMARK(BM_SamplerMemory1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Rendering the four texts for one instance, as a page does per row.
void BM_Stats(benchmark::State& state) {
  FakeHost& h = host();
  auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  vyrstate::Sampler sampler(h.paths, [&] { return now; }, 4096);
  for (int pass = 0; pass < 30; ++pass) {
    now += 3s;
    sampler.sample(h.instances);
  }
  for (auto _ : state) benchmark::DoNotOptimize(sampler.Stats("app-42.3"));
}
BENCHMARK(BM_Stats);

}  // namespace
