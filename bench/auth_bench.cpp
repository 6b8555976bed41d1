// Cost of the account store's hot and cold paths: `Valid` runs on every
// guarded request (one stat of auth.json and one HMAC-SHA256); `Login` runs one
// Argon2id (64 MiB, 3 passes, 4 lanes) under the store's lock.
//
// Peak memory: the "peak_rss_MiB" counter is the process's maximum resident
// size so far; run the login benchmark alone to read its own peak:
//   auth_bench --benchmark_filter=Login
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "auth/auth.hpp"

namespace {

// A data directory with a seeded account, removed afterwards.
struct Fixture {
  std::filesystem::path dir;
  std::ostringstream out;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::unique_ptr<auth::Auth> store;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyrbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    if (!auth::Seed(dir.string(), "admin", "bench password")) std::abort();
    auth::Seams seams;
    seams.now = [this] { return now; };
    seams.out = &out;
    auto loaded = auth::Load(dir.string(), seams);
    if (!loaded) std::abort();
    store = std::move(*loaded);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_Mac(benchmark::State& state) {
  const std::string key(43, 'k');
  for (auto _ : state) benchmark::DoNotOptimize(auth::mac(key, "1700604800"));
}
BENCHMARK(BM_Mac);

void BM_Valid(benchmark::State& state) {
  Fixture f;
  auto cookie = f.store->Login("127.0.0.1:1", "admin", "bench password");
  if (!cookie) std::abort();
  std::optional<std::string> value = *cookie;
  for (auto _ : state) {
    bool ok = f.store->Valid(value);
    if (!ok) state.SkipWithError("cookie refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Valid);

void BM_ValidForged(benchmark::State& state) {
  Fixture f;
  std::optional<std::string> value = auth::sign("not the key", 4'000'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(f.store->Valid(value));
}
BENCHMARK(BM_ValidForged);

void BM_Login(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    // Step past the throttle window so every iteration is admitted.
    f.now += std::chrono::minutes(2);
    auto cookie = f.store->Login("127.0.0.1:1", "admin", "bench password");
    if (!cookie) state.SkipWithError("login failed");
    benchmark::DoNotOptimize(cookie);
  }
  state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
