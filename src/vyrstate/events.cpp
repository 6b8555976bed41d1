#include "util/fs.hpp"
#include "vyrstate/events.hpp"

#include <algorithm>
#include <limits>

#include "util/path.hpp"
#include "util/strict_json.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/logs.hpp"

namespace vyrstate {

util::Result<Event> parseEvent(std::string_view line) {
  auto doc = util::strict_json::parse(line);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return util::fail("event is not a json object");
  Event e;
  util::strict_json::Reader reader(*doc);
  reader.get("ts", e.TS).get("app", e.App).get("event", e.Event).get("detail", e.Detail);
  if (auto ok = reader.result(); !ok) return std::unexpected(ok.error());
  if (e.Event.empty()) return util::fail("event without a kind");
  return e;
}

void collectEvents(std::string_view text, const std::string& app, std::vector<Event>& out) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    auto e = parseEvent(line);
    if (!e) continue;
    if (!app.empty() && e->App != app) continue;
    out.push_back(std::move(*e));
  }
}

std::vector<Event> Events(const std::string& app, std::size_t n, const Paths& paths) {
  const std::string f = util::joinPath(paths.Apps, "events.log");
  std::vector<Event> events;
  // The rotated file holds the older lines: read it first so the list is in
  // time order.
  for (const std::string& file : {f + ".1", f}) {
    if (auto text = util::readFile(file)) collectEvents(*text, app, events);
  }
  if (events.size() > n) events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(n));
  std::reverse(events.begin(), events.end());
  return events;
}

std::string age(std::int64_t ts) { return age(ts, std::chrono::system_clock::now()); }

std::string age(std::int64_t ts, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Elapsed seconds from ts to now, truncated towards zero. Whole seconds of
  // `now` (floor) minus ts, so that ts is never scaled (it could overflow).
  auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch());
  auto whole = floor<seconds>(since_epoch);
  std::int64_t d = 0;
  if (__builtin_sub_overflow(whole.count(), ts, &d)) {
    d = ts > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  // A negative difference with a fraction of a second is one closer to zero.
  if (d < 0 && since_epoch != whole) d += 1;
  // The uptime ladder, except that this very second reads "0s", not "-".
  if (d == 0) return "0s";
  return shortDuration(seconds(d));
}

std::string Event::Age() const { return age(TS); }

std::string Event::Age(std::chrono::system_clock::time_point now) const { return age(TS, now); }

std::string Event::LogTarget() const {
  const std::string builder = App + "-builder";
  if (Detail.find(builder) != std::string::npos) return builder;
  return App;
}

}  // namespace vyrstate
