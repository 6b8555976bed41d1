// The resource sampler: a short in-memory history of every live instance's
// CPU use and memory, for the sparklines of the app page.
//
// A background task calls Run, which every `interval` (3 s; the first pass at
// once) lists the instances and calls sample: for each live instance it reads
// the cumulative CPU time and the memory in bytes, from the instance's control
// group "<Cgroup>/vyr-<app>.<n>/" when that exists, else from the process
// table "<Proc>/<pid>/stat". The CPU counter becomes a percentage of one CPU
// per interval. Each series keeps its newest kSeriesKept points; Stats draws
// the newest kSeriesDrawn. A series is dropped in the first pass in which its
// instance is no longer listed as alive, so memory stays bounded by the live
// instances. The history starts empty with every process.
//
// Thread safety: one mutex guards the series. A pass holds it throughout,
// file reads included, and each Stats call holds it while copying out its
// texts, so a page rendered during a pass waits for the pass to end. sample,
// step, Stats and Stop may be called from any thread; Run from one. Counter
// files: docs/event-log.md.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vyrstate/instances.hpp"
#include "vyrstate/paths.hpp"

namespace vyrstate {

inline constexpr std::size_t kSeriesKept = 40;
inline constexpr std::size_t kSeriesDrawn = 24;

// What the app page shows for one instance.
struct Stats {
  std::string CPUSpark;  // sparkline of the CPU percentages
  std::string CPUNow;    // "12.5%", or "-"
  std::string MemSpark;  // sparkline of the memory readings
  std::string MemNow;    // "1.5 MiB", or "-"

  bool operator==(const Stats&) const = default;
};

// The points kept for one instance, oldest first.
struct History {
  std::vector<double> cpuPct;
  std::vector<std::uint64_t> memBytes;
};

// One reading of an instance's counters.
struct Reading {
  std::uint64_t cpu_usec = 0;   // cumulative CPU time in microseconds
  std::uint64_t mem_bytes = 0;  // memory in use
};

class Sampler {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // The real clock and the system's page size; passes every 3 seconds.
  explicit Sampler(Paths paths);
  Sampler(Paths paths, Now now, std::uint64_t page_size,
          std::chrono::milliseconds interval = std::chrono::seconds(3));

  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // The sampling loop: step() at once, then again after every `interval`,
  // until Stop() is called (a pass in progress finishes first). Exceptions of
  // a pass are logged and the loop goes on.
  void Run();
  // Makes Run return; it stays stopped.
  void Stop();

  // One pass of the loop: List the instances and sample them; an unreadable
  // state directory skips the pass.
  void step();
  // One pass over `instances`, holding the lock throughout.
  void sample(const std::vector<Instance>& instances);

  // The display texts for an instance name ("web.2"); "-" and empty
  // sparklines when there is no series.
  vyrstate::Stats Stats(const std::string& name) const;

  // The instance's counters now, or nothing when neither its control group
  // nor its process can be read.
  std::optional<Reading> read(const Instance& instance) const;

  // The kept points of an instance's series, or nothing without one.
  std::optional<History> history(const std::string& name) const;
  // How many series are held (one per live instance with a reading).
  std::size_t seriesCount() const;

 private:
  // The newest N values, oldest first, in a fixed array.
  template <class T, std::size_t N>
  struct Ring {
    std::array<T, N> values{};
    std::size_t start = 0;
    std::size_t count = 0;
    void push(T v);
    bool empty() const { return count == 0; }
    T back() const { return values[(start + count - 1) % N]; }
    // The newest min(k, count) values, oldest first.
    std::vector<T> last(std::size_t k) const;
  };

  struct series {
    std::uint64_t lastCPU = 0;
    std::optional<std::chrono::system_clock::time_point> lastSeen;
    Ring<double, kSeriesKept> cpuPct;
    Ring<std::uint64_t, kSeriesKept> memBytes;
  };

  const Paths paths_;
  const Now now_;
  const std::uint64_t page_size_;
  const std::chrono::milliseconds interval_;

  mutable std::mutex mu_;  // guards series_
  std::unordered_map<std::string, series> series_;

  std::mutex stop_mu_;  // guards stopped_
  std::condition_variable stop_cv_;
  bool stopped_ = false;
};

// The number after "<key> " on the first line that starts with it, in the
// file (readKeyed) or text (parseKeyed); 0 when there is none or it is not an
// unsigned decimal.
std::uint64_t readKeyed(const std::string& file, std::string_view key);
std::uint64_t parseKeyed(std::string_view text, std::string_view key);

// The whole file (readUint) or text (parseUint), white space around removed,
// as an unsigned decimal; 0 on any failure.
std::uint64_t readUint(const std::string& file);
std::uint64_t parseUint(std::string_view text);

// CPU time and memory from a "<pid>/stat" line: the fields after the last
// ")" (the process name may hold spaces and parentheses); utime + stime in
// ticks of 1/100 s, and the resident pages times `page_size`. Nothing when
// fewer than 22 fields follow the name.
std::optional<Reading> parseProcStat(std::string_view text, std::uint64_t page_size);

// A sparkline: one of "▁▂▃▄▅▆▇█" per value, scaled to `max` (or, when that is
// not positive, to the largest value). Empty for no values.
std::string spark(std::span<const double> values, double max);
std::string sparkU(std::span<const std::uint64_t> values);

// "512 B", "1.5 KiB", "1.0 MiB", ... up to "EiB".
std::string HumanBytes(std::uint64_t n);

}  // namespace vyrstate
