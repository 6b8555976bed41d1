/*
 * Turns per-instance CPU and memory counters into short histories and text sparklines.
 * Sampler::Run calls step every interval until Stop. Each step lists the instances, and sample
 * reads every live one from its control group, or else from its process stat line, pushing CPU
 * percent and memory bytes into fixed-size rings keyed by instance name. Stats and history read
 * those rings under the same mutex that sample holds for a whole pass. The parse helpers turn
 * unreadable or malformed counters into 0 or no reading instead of an error.
 */
#include "util/fs.hpp"
#include "vyrstate/sample.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <unordered_set>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/path.hpp"
#include "vyrstate/logs.hpp"
#include "util/text.hpp"

namespace vyrstate {

namespace {

// An unsigned decimal with nothing else around it, or nothing.
std::optional<std::uint64_t> parseDecimal(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty text, trailing characters, a sign and values beyond 64 bits (reported as out of
  // range), so "12" parses but "12 " and "-1" do not.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t systemPageSize() {
  long n = ::sysconf(_SC_PAGESIZE);
  // Falls back to 4096 bytes when sysconf cannot give the page size.
  return n > 0 ? static_cast<std::uint64_t>(n) : 4096;
}

// Clock ticks of the process table are 1/100 s.
constexpr std::uint64_t kUsecPerTick = 10000;

}  // namespace

// --- counter files -----------------------------------------------------------

std::uint64_t parseKeyed(std::string_view text, std::string_view key) {
  // Scans line by line for "<key> <value>". The space check stops a key from matching a longer
  // name: "usage_usec 1500" gives 1500 for usage_usec, but "usage_usec_x 9" does not match. A
  // missing key or a bad value gives 0.
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
      return parseDecimal(util::trimSpace(line.substr(key.size() + 1))).value_or(0);
    if (nl == std::string_view::npos) return 0;
    text.remove_prefix(nl + 1);
  }
}

std::uint64_t readKeyed(const std::string& file, std::string_view key) {
  auto text = util::readFile(file);
  return text ? parseKeyed(*text, key) : 0;
}

std::uint64_t parseUint(std::string_view text) { return parseDecimal(util::trimSpace(text)).value_or(0); }

std::uint64_t readUint(const std::string& file) {
  auto text = util::readFile(file);
  return text ? parseUint(*text) : 0;
}

std::optional<Reading> parseProcStat(std::string_view text, std::uint64_t page_size) {
  // The name sits in parentheses and may itself hold spaces and ")": the
  // fields start after the last ")" and the space that follows it.
  std::size_t close = text.rfind(')');
  // min covers text that ends at the ")" itself, which then leaves no fields instead of running
  // past the end.
  if (close != std::string_view::npos) text.remove_prefix(std::min(close + 2, text.size()));
  std::vector<std::string_view> fields;
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  for (std::size_t pos = text.find_first_not_of(kSpace); pos != std::string_view::npos;) {
    std::size_t end = text.find_first_of(kSpace, pos);
    fields.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = text.find_first_not_of(kSpace, end);
  }
  // Counting from the state field after the name, indexes 11 and 12 are utime and stime and 21 is
  // rss, fields 14, 15 and 24 of the proc stat line; a shorter line gives no reading.
  if (fields.size() < 22) return std::nullopt;
  const std::uint64_t utime = parseDecimal(fields[11]).value_or(0);
  const std::uint64_t stime = parseDecimal(fields[12]).value_or(0);
  const std::uint64_t rss = parseDecimal(fields[21]).value_or(0);
  // Example: utime 30 and stime 20 ticks give 500000 usec of CPU, and rss of 256 pages of 4096
  // bytes gives 1048576 bytes.
  return Reading{(utime + stime) * kUsecPerTick, rss * page_size};
}

// --- sparklines and sizes ----------------------------------------------------

std::string spark(std::span<const double> values, double max) {
  static constexpr std::array<std::string_view, 8> kBlocks = {"▁", "▂", "▃", "▄",
                                                              "▅", "▆", "▇", "█"};
  if (values.empty()) return {};
  if (max <= 0) {
    // The largest value, or 1 when none is positive (NaN never wins).
    max = 0;
    for (double v : values) {
      if (v > max) max = v;
    }
    if (max <= 0) max = 1;
  }
  std::string out;
  out.reserve(values.size() * 3);
  for (double v : values) {
    // Example with max 0 and values {2, 4, 8}: max becomes 8, the scaled values 1.75, 3.5 and 7
    // give levels 1, 3 and 7, "▂▄█"; values above max clamp to the top block.
    const double scaled = v / max * 7;
    // Written so that NaN lands on the lowest level.
    int level = 0;
    if (scaled >= 7) level = 7;
    else if (scaled > 0) level = static_cast<int>(scaled);
    out += kBlocks[static_cast<std::size_t>(level)];
  }
  return out;
}

std::string sparkU(std::span<const std::uint64_t> values) {
  std::vector<double> as_double(values.begin(), values.end());
  return spark(as_double, 0);
}

std::string HumanBytes(std::uint64_t n) {
  constexpr std::uint64_t kUnit = 1024;
  if (n < kUnit) return fmt::format("{} B", n);
  std::uint64_t div = kUnit;
  int exp = 0;
  // Each loop step divides by another 1024: 1536 gives "1.5 KiB"; 5242880 gives q 5120 then 5, so
  // div is 1048576 and exp 1, "5.0 MiB".
  for (std::uint64_t q = n / kUnit; q >= kUnit; q /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / static_cast<double>(div), "KMGTPE"[exp]);
}

// --- the sampler -------------------------------------------------------------

template <class T, std::size_t N>
void Sampler::Ring<T, N>::push(T v) {
  // Until the ring is full, push appends after start; once full it overwrites the oldest slot and
  // moves start on. With N 3, pushing a, b, c, d leaves values {d, b, c} with start 1.
  if (count < N) {
    values[(start + count) % N] = v;
    ++count;
  } else {
    values[start] = v;
    start = (start + 1) % N;
  }
}

template <class T, std::size_t N>
std::vector<T> Sampler::Ring<T, N>::last(std::size_t k) const {
  const std::size_t take = std::min(k, count);
  std::vector<T> out;
  out.reserve(take);
  // Returns the newest k values, oldest first; with the ring above, last(2) reads indexes 2 and 0
  // and gives c, d.
  for (std::size_t i = count - take; i < count; ++i) out.push_back(values[(start + i) % N]);
  return out;
}

Sampler::Sampler(Paths paths)
    : Sampler(std::move(paths), [] { return std::chrono::system_clock::now(); }, systemPageSize()) {}

Sampler::Sampler(Paths paths, Now now, std::uint64_t page_size, std::chrono::milliseconds interval)
    : paths_(std::move(paths)), now_(std::move(now)), page_size_(page_size), interval_(interval) {}

void Sampler::Run() {
  for (;;) {
    try {
      // The first step runs at once; an exception from one step is logged and sampling goes on.
      step();
    } catch (const std::exception& e) {
      util::logLine(std::string("sampler: ") + e.what());
    }
    std::unique_lock lock(stop_mu_);
    // Waits out the interval but returns as soon as Stop sets stopped_; after an earlier Stop the
    // predicate is already true and the wait returns at once.
    if (stop_cv_.wait_for(lock, interval_, [this] { return stopped_; })) return;
  }
}

void Sampler::Stop() {
  {
    std::lock_guard lock(stop_mu_);
    stopped_ = true;
  }
  stop_cv_.notify_all();
}

void Sampler::step() {
  auto instances = List(paths_);
  // A failed listing skips the whole pass, so existing series are neither updated nor pruned.
  if (instances) sample(*instances);
}

std::optional<Reading> Sampler::read(const Instance& instance) const {
  const std::string group =
      util::joinPath(paths_.Cgroup, "vyr-" + instance.App + "." + std::to_string(instance.N));
  // The control group "vyr-<app>.<n>" is preferred whenever it exists, and a missing counter file
  // in it then reads as 0; the pid's stat line is used only when there is no group.
  if (dirExists(group)) {
    return Reading{readKeyed(util::joinPath(group, "cpu.stat"), "usage_usec"),
                   readUint(util::joinPath(group, "memory.current"))};
  }
  auto stat = util::readFile(util::joinPath(paths_.Proc, std::to_string(instance.PID), "stat"));
  if (!stat) return std::nullopt;
  return parseProcStat(*stat, page_size_);
}

void Sampler::sample(const std::vector<Instance>& instances) {
  // The whole pass holds mu_, so Stats and history never see a half-updated set of series.
  std::lock_guard lock(mu_);
  const auto now = now_();
  std::unordered_set<std::string> seen;
  for (const Instance& instance : instances) {
    if (!instance.Alive) continue;
    std::string key = instance.Name();
    // Marked before reading, so an instance whose counters fail to read this
    // once keeps its history.
    seen.insert(key);
    auto reading = read(instance);
    if (!reading) continue;
    series& s = series_[key];
    if (s.lastSeen && reading->cpu_usec >= s.lastCPU) {
      const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *s.lastSeen);
      const std::int64_t elapsed_us = elapsed_ns.count() / 1000;
      // CPU percent is counter growth over wall time: 500000 usec used in 1000000 usec elapsed
      // pushes 50, and several cores can push it above 100. A first reading or zero elapsed time
      // pushes no point.
      if (elapsed_us > 0) {
        s.cpuPct.push(static_cast<double>(reading->cpu_usec - s.lastCPU) /
                      static_cast<double>(elapsed_us) * 100);
      }
    }
    // A counter below the last one started again (the slot restarted): no
    // point this time, the next reading measures from here.
    s.lastCPU = reading->cpu_usec;
    s.lastSeen = now;
    s.memBytes.push(reading->mem_bytes);
  }
  // Drops the series of instances that are no longer listed or no longer alive.
  std::erase_if(series_, [&](const auto& entry) { return !seen.contains(entry.first); });
}

vyrstate::Stats Sampler::Stats(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(name);
  if (it == series_.end()) return {"", "-", "", "-"};
  const series& s = it->second;
  vyrstate::Stats out;
  // Sparklines show the last kSeriesDrawn points and history returns the last kSeriesKept; each
  // sparkline scales to its own largest value.
  out.CPUSpark = spark(s.cpuPct.last(kSeriesDrawn), 0);
  out.MemSpark = sparkU(s.memBytes.last(kSeriesDrawn));
  out.CPUNow = s.cpuPct.empty() ? "-" : fmt::format("{:.1f}%", s.cpuPct.back());
  out.MemNow = s.memBytes.empty() ? "-" : HumanBytes(s.memBytes.back());
  return out;
}

std::optional<History> Sampler::history(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(name);
  if (it == series_.end()) return std::nullopt;
  return History{it->second.cpuPct.last(kSeriesKept), it->second.memBytes.last(kSeriesKept)};
}

std::size_t Sampler::seriesCount() const {
  std::lock_guard lock(mu_);
  return series_.size();
}

}  // namespace vyrstate
