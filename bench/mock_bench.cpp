// The simulated host's cost: building the fixture world, and one tick of its
// loop (odd ticks answer requests and reconcile; even ticks also breathe,
// which rewrites two counter files and maybe a log line per live instance).
// The demonstration process pays one tick per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "vyrstate/mockfs.hpp"

namespace {

namespace fs = std::filesystem;

struct TempRoot {
  fs::path dir;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "vyrbench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

auto fakeClock(std::chrono::system_clock::time_point* t) {
  return [t] { return *t; };
}

void BM_NewMockWorld(benchmark::State& state) {
  TempRoot tmp;
  auto t = std::chrono::system_clock::now();
  int n = 0;
  for (auto _ : state) {
    auto w = vyrstate::newMockWorld((tmp.dir / std::to_string(n++)).string(), {}, fakeClock(&t), 1);
    if (!w) state.SkipWithError(w.error().message.c_str());
  }
}
BENCHMARK(BM_NewMockWorld)->Unit(benchmark::kMillisecond);

// Ticks in pairs (one odd, one even), so the figure is the cost of two
// seconds of the loop. Logs grow meanwhile, as they do in a long demo.
void BM_TickPair(benchmark::State& state) {
  TempRoot tmp;
  auto t = std::chrono::system_clock::now();
  auto w = vyrstate::newMockWorld((tmp.dir / "root").string(), {}, fakeClock(&t), 1);
  if (!w) {
    state.SkipWithError(w.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    t += std::chrono::seconds(1);
    (*w)->tick();
    t += std::chrono::seconds(1);
    (*w)->tick();
  }
}
BENCHMARK(BM_TickPair)->Unit(benchmark::kMicrosecond);

}  // namespace
