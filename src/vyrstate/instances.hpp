// Instance records read from the runtime's state files and the apps they
// form.
//
// The runtime keeps one JSON state file per running instance in
// Paths::State (format: docs/state-files.md). List reads them all afresh on
// every call (nothing is cached), skipping unreadable and malformed files, and
// marks each instance alive when its process directory exists under
// Paths::Proc. Apps groups instances into apps; StackMembers reads which apps
// belong to which deployed stack. The member functions of Instance and App are
// pure values for the pages; the overloads taking `now` let tests fix the
// clock.
//
// Every function is safe to call from several threads at once: the runtime
// replaces state files by rename, so a file is read whole or skipped.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "vyrstate/paths.hpp"

namespace vyrstate {

using Clock = std::chrono::system_clock;

struct Instance {
  std::string App;
  std::uint32_t N = 0;
  std::int64_t PID = 0;
  std::string IP;
  std::map<std::string, std::uint16_t> Ports;
  std::string Image;
  std::int64_t Started = 0;  // Unix seconds; 0 when not recorded
  std::uint32_t Restarts = 0;
  std::optional<std::uint16_t> HealthPort;
  std::optional<std::uint16_t> PublishedPort;
  std::string PublishedAddr;
  std::vector<std::string> Domains;
  std::vector<std::string> Volumes;
  bool Alive = false;  // set by List, never stored

  bool operator==(const Instance&) const = default;

  // "<app>.<n>", for example "web.2".
  std::string Name() const;
  // Time since Started, truncated to whole seconds; 0 when Started is 0,
  // negative when Started lies in the future.
  std::chrono::seconds Uptime() const;
  std::chrono::seconds Uptime(Clock::time_point now) const;
  // Uptime as "-", "59s", "2m", "47h" or "2d".
  std::string UptimeShort() const;
  std::string UptimeShort(Clock::time_point now) const;
  // The version text taken from the image file's name, for example "1.4.2"
  // for /srv/deploy/web-1.4.2-linux-x64.img of app web.
  std::string ImageVersion() const;
};

struct App {
  std::string Name;
  std::string Stack;                // set only by AppsWithStacks
  std::vector<Instance> Instances;  // at least one, in slot order

  bool HasVolumes() const;
  int Live() const;
  std::uint32_t Restarts() const;  // sum over instances, wrapping like the counters
  // The instance with the smallest Started (the first in slot order on ties).
  Instance Oldest() const;
  // "ok" (all alive), "degraded" (some) or "down" (none).
  std::string Health() const;
  // The first non-empty published address / domain list in slot order.
  std::string PublishedAddr() const;
  std::vector<std::string> Domains() const;
};

// The "%ds"/"%dm"/"%dh"/"%dd" ladder for a duration; "-" when not positive.
std::string shortDuration(std::chrono::seconds d);

// Decodes one state file. Errors for invalid JSON, values that do not fit
// their fields, and records without an app name.
util::Result<Instance> parseInstance(std::string_view text);

// The state file's text: all thirteen keys in the file's order, indented by
// one space; absent ports, lists and optional ports are written as null.
// Alive is not part of the file.
std::string renderInstance(const Instance& instance);

// All instances on the host, sorted by app name (byte-wise) then slot. A
// missing State directory is an empty host; only a failure to list an
// existing one is an error.
util::Result<std::vector<Instance>> List(const Paths& paths);

// One App per app name, sorted by name; each keeps its instances in input
// order; Stack empty.
std::vector<App> Apps(const std::vector<Instance>& instances);

// Apps with their stack names from `stackOf` (app name → stack name), ordered
// by stack name and then app name, so apps without a stack come first. An
// empty map leaves Apps' order.
std::vector<App> AppsWithStacks(const std::vector<Instance>& instances,
                                const std::map<std::string, std::string>& stackOf);

// App name → stack name from the runtime's "<Deployments>/.status/<stack>.members"
// files (one app per line; a later file name wins). No map when the directory
// cannot be read.
std::optional<std::map<std::string, std::string>> StackMembers(const Paths& paths);

}  // namespace vyrstate
