/*
 * Reads the runtime's per-instance JSON state files from Paths::State into Instance values, writes
 * them back as JSON, and groups instances into apps and stacks. List lists the directory through
 * readDirSorted, parses each ".json" file with parseInstance, marks liveness from Paths::Proc and
 * sorts by app and slot. Apps and AppsWithStacks take such a list, and StackMembers supplies the
 * app-to-stack map that AppsWithStacks expects. The Instance and App members compute display
 * values from their fields alone, apart from the clock read in the overloads without `now`.
 */
#include "vyrstate/instances.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "util/fs.hpp"
#include "util/path.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace vyrstate {

namespace {

using Json = util::strict_json::Value;

// The entries of `dir` (without "." and ".."), sorted byte-wise by name, or
// the errno of the failed listing. `is_dir` is the entry's own type: a
// symbolic link to a directory is not a directory.
struct Entry {
  // The entry's bare name as readdir gave it.
  std::string name;
  bool is_dir = false;
};

std::expected<std::vector<Entry>, int> readDirSorted(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(errno);
  std::vector<Entry> entries;
  // readdir returns null both at the end and on an error, so errno is cleared before each call and
  // read afterwards to tell the two apart.
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      bool is_dir = e->d_type == DT_DIR;
      // Some file systems report DT_UNKNOWN; fstatat relative to the open directory, without
      // following links, keeps a link to a directory counted as not a directory.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st{};
        is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      entries.push_back({std::string(name), is_dir});
    }
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  // std::string ordering compares bytes, so "Web" sorts before "api".
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}


// Empty collections are written as null, as the runtime writes a record
// without them.
template <class C>
Json orNull(const C& items) {
  // An empty map or list is written as null rather than {} or [].
  if (items.empty()) return nullptr;
  return Json(items);
}

template <class T>
Json orNull(const std::optional<T>& value) {
  // An absent optional port becomes null; a present one is written as its number, even when it is
  // 0.
  if (!value) return nullptr;
  return Json(*value);
}

}  // namespace

// --- Instance ---------------------------------------------------------------

std::string Instance::Name() const { return App + "." + std::to_string(N); }

std::chrono::seconds Instance::Uptime() const { return Uptime(Clock::now()); }

std::chrono::seconds Instance::Uptime(Clock::time_point now) const {
  using namespace std::chrono;
  // Started 0 means not recorded, so the uptime is 0 rather than the time since the epoch.
  if (Started == 0) return seconds(0);
  // Whole seconds of `now` (floor) plus the sub-second rest, so the
  // difference is computed without scaling Started (which could overflow).
  auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch());
  auto whole = floor<seconds>(since_epoch);
  bool has_fraction = since_epoch != whole;
  std::int64_t diff = 0;
  // On overflow the result is clamped: a huge positive Started gives the minimum and a huge
  // negative one the maximum.
  if (__builtin_sub_overflow(whole.count(), Started, &diff)) {
    diff = Started > 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
  // Truncation towards zero: a negative difference with a fraction is one
  // second closer to zero.
  if (diff < 0 && has_fraction) diff += 1;
  return seconds(diff);
}

std::string shortDuration(std::chrono::seconds d) {
  std::int64_t s = d.count();
  // Zero and negative durations, including those from a future Started, show "-".
  if (s <= 0) return "-";
  // Integer division truncates at each rung: 119 gives "119s", 120 gives "2m", 7199 gives "119m",
  // 7200 gives "2h", 172799 gives "47h" and 172800 gives "2d".
  if (s < 120) return std::to_string(s) + "s";
  if (s < 7200) return std::to_string(s / 60) + "m";
  std::int64_t hours = s / 3600;
  if (hours < 48) return std::to_string(hours) + "h";
  return std::to_string(hours / 24) + "d";
}

std::string Instance::UptimeShort() const { return shortDuration(Uptime()); }

std::string Instance::UptimeShort(Clock::time_point now) const {
  return shortDuration(Uptime(now));
}

std::string Instance::ImageVersion() const {
  std::string s = util::baseName(Image);
  // The suffixes are tried in this order, so ".img" is removed before the platform suffix it would
  // otherwise hide: web-1.4.2-linux-x64.img becomes web-1.4.2.
  for (std::string_view suffix : {".img", "-linux-x64", "-linux-arm64"}) {
    if (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
  }
  std::string prefix = App + "-";
  // With the "<app>-" prefix the rest is the version: web-1.4.2 gives 1.4.2.
  if (s.starts_with(prefix)) return s.substr(prefix.size());
  auto dash = s.rfind('-');
  // Otherwise the text after the last dash is used, so server-2.0 gives 2.0. A dash only at
  // position 0 is not taken as a separator, and a name without a dash comes back whole.
  if (dash != std::string::npos && dash > 0) return s.substr(dash + 1);
  return s;
}

// --- App --------------------------------------------------------------------

bool App::HasVolumes() const {
  return std::any_of(Instances.begin(), Instances.end(),
                     [](const Instance& i) { return !i.Volumes.empty(); });
}

int App::Live() const {
  return static_cast<int>(std::count_if(Instances.begin(), Instances.end(),
                                        [](const Instance& i) { return i.Alive; }));
}

std::uint32_t App::Restarts() const {
  std::uint32_t sum = 0;
  for (const auto& i : Instances) sum += i.Restarts;
  return sum;
}

Instance App::Oldest() const {
  // With no instances, a default Instance (empty App, Started 0) is returned.
  if (Instances.empty()) return Instance{};
  const Instance* oldest = &Instances.front();
  for (const auto& i : Instances) {
    // Strict < keeps the earlier instance on ties, and an unrecorded Started of 0 counts as older
    // than any real time.
    if (i.Started < oldest->Started) oldest = &i;
  }
  return *oldest;
}

std::string App::Health() const {
  int live = Live();
  // An app with no instances has live 0 and reads "down"; live equals the size only when every
  // instance is alive.
  if (live > 0 && live == static_cast<int>(Instances.size())) return "ok";
  if (live > 0) return "degraded";
  return "down";
}

std::string App::PublishedAddr() const {
  for (const auto& i : Instances) {
    // Only the first instance with an address counts; differing values in later instances are not
    // consulted.
    if (!i.PublishedAddr.empty()) return i.PublishedAddr;
  }
  return "";
}

std::vector<std::string> App::Domains() const {
  for (const auto& i : Instances) {
    if (!i.Domains.empty()) return i.Domains;
  }
  return {};
}

// --- state files ------------------------------------------------------------

util::Result<Instance> parseInstance(std::string_view text) {
  auto doc = util::strict_json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  Instance inst;
  util::strict_json::Reader r(*doc);
  // All thirteen keys go through one chained Reader, and any failure surfaces once in result().
  r.get("app", inst.App)
      .get("n", inst.N)
      .get("pid", inst.PID)
      .get("ip", inst.IP)
      .get("ports", inst.Ports)
      .get("image", inst.Image)
      .get("started", inst.Started)
      .get("restarts", inst.Restarts)
      .get("health_port", inst.HealthPort)
      .get("published_port", inst.PublishedPort)
      .get("published_addr", inst.PublishedAddr)
      .get("domains", inst.Domains)
      .get("volumes", inst.Volumes);
  if (auto ok = r.result(); !ok) return std::unexpected(ok.error());
  // Beyond valid JSON and values that fit, only the app name is required; an empty App would
  // otherwise form an unnamed group in Apps.
  if (inst.App.empty()) return util::fail("state record without an app name");
  return inst;
}

std::string renderInstance(const Instance& instance) {
  Json doc = Json::object();
  doc["app"] = instance.App;
  doc["n"] = instance.N;
  doc["pid"] = instance.PID;
  doc["ip"] = instance.IP;
  doc["ports"] = orNull(instance.Ports);
  doc["image"] = instance.Image;
  doc["started"] = instance.Started;
  doc["restarts"] = instance.Restarts;
  doc["health_port"] = orNull(instance.HealthPort);
  doc["published_port"] = orNull(instance.PublishedPort);
  doc["published_addr"] = instance.PublishedAddr;
  doc["domains"] = orNull(instance.Domains);
  doc["volumes"] = orNull(instance.Volumes);
  // Invalid UTF-8 in a text becomes U+FFFD rather than failing the write.
  return doc.dump(1, ' ', false, Json::error_handler_t::replace);
}

util::Result<std::vector<Instance>> List(const Paths& paths) {
  auto entries = readDirSorted(paths.State);
  if (!entries) {
    // A missing State directory is a host with no instances; any other listing error becomes an
    // error that names the directory.
    if (entries.error() == ENOENT) return std::vector<Instance>{};
    return util::fail("open " + paths.State + ": " + util::errnoText(entries.error()));
  }
  std::vector<Instance> out;
  out.reserve(entries->size());
  for (const auto& e : *entries) {
    // Subdirectories and names not ending in ".json" are skipped, and so is each unreadable file
    // or record that parseInstance refuses.
    if (e.is_dir || e.name.size() < 5 || !e.name.ends_with(".json")) continue;
    auto text = util::readFile(util::joinPath(paths.State, e.name));
    if (!text) continue;
    auto inst = parseInstance(*text);
    if (!inst) continue;
    // An instance is alive when a directory named after its PID exists under Proc, for example
    // Proc/1234; this is checked only at read time.
    inst->Alive = dirExists(util::joinPath(paths.Proc, std::to_string(inst->PID)));
    out.push_back(std::move(*inst));
  }
  // The byte order of file names need not match the numeric slot order, so records are sorted
  // again by app and then slot (2 before 10). stable_sort keeps file order for records with equal
  // app and slot.
  std::stable_sort(out.begin(), out.end(), [](const Instance& a, const Instance& b) {
    if (a.App != b.App) return a.App < b.App;
    return a.N < b.N;
  });
  return out;
}

// --- apps -------------------------------------------------------------------

std::vector<App> Apps(const std::vector<Instance>& instances) {
  // The std::map keys give the name order, and each group keeps the input order, which is slot
  // order when the input comes from List.
  std::map<std::string, std::vector<Instance>> groups;
  for (const auto& i : instances) groups[i.App].push_back(i);
  std::vector<App> apps;
  apps.reserve(groups.size());
  // Stack stays empty here; only AppsWithStacks fills it.
  for (auto& [name, members] : groups) apps.push_back(App{name, "", std::move(members)});
  return apps;
}

std::vector<App> AppsWithStacks(const std::vector<Instance>& instances,
                                const std::map<std::string, std::string>& stackOf) {
  std::vector<App> apps = Apps(instances);
  // With no stacks, the name order from Apps is returned unchanged.
  if (stackOf.empty()) return apps;
  for (auto& app : apps) {
    auto it = stackOf.find(app.Name);
    // Apps missing from the map get an empty Stack and so sort before every named stack.
    app.Stack = it == stackOf.end() ? "" : it->second;
  }
  std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) {
    if (a.Stack != b.Stack) return a.Stack < b.Stack;
    return a.Name < b.Name;
  });
  return apps;
}

std::optional<std::map<std::string, std::string>> StackMembers(const Paths& paths) {
  constexpr std::string_view kSuffix = ".members";
  const std::string dir = util::joinPath(paths.Deployments, ".status");
  auto entries = readDirSorted(dir);
  // An unreadable .status directory gives no map at all rather than an empty one, which keeps a
  // failed read distinct from having no stacks.
  if (!entries) return std::nullopt;
  std::map<std::string, std::string> stack_of;
  for (const auto& e : *entries) {
    if (!e.name.ends_with(kSuffix)) continue;
    std::string stack = e.name.substr(0, e.name.size() - kSuffix.size());
    // Stack names starting with a dot are ignored.
    if (stack.starts_with(".")) continue;
    auto text = util::readFile(util::joinPath(dir, e.name));
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      // Each line is trimmed of all ASCII white space, so CRLF endings and indentation never reach
      // the app name; blank lines are skipped.
      std::string_view line = util::trimSpace(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      // insert_or_assign lets a later file in byte order override an earlier one: an app listed in
      // both a.members and b.members maps to b.
      if (!line.empty()) stack_of.insert_or_assign(std::string(line), stack);
    }
  }
  return stack_of;
}

}  // namespace vyrstate
