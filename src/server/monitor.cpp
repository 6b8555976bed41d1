// The monitoring handlers: the overview and its apps table, the app page and
// its live block, the log section and the log drawer, the event feed. Each
// reads the host's files afresh and renders; nothing is cached.
#include "server/names.hpp"
#include "server/monitor_views.hpp"
#include "server/server.hpp"
#include "vyrstate/control.hpp"
#include "vyrstate/events.hpp"
#include "vyrstate/logs.hpp"
#include "vyrstate/snapshot.hpp"

namespace server {

namespace {

// How many events the feeds show: the host feed and one app's feed.
constexpr std::size_t kHostEvents = 25;
constexpr std::size_t kAppEvents = 15;

// Plain-text 404, sent when a requested app is not among the running apps or its name fails the
// pattern.
void notFound(http::Response& res) { http::plainError(res, 404, "404 page not found"); }

// Sets hasEvents beside the rows so the template can show an empty state; each row's age is
// measured against the wall clock at render time.
void putEvents(pageData& data, const std::vector<vyrstate::Event>& events) {
  data.view["hasEvents"] = !events.empty();
  data.view["Events"] = eventRows(events, std::chrono::system_clock::now());
}

// The app page and both log refreshes use this same pair of keys: a flag for the empty case and
// the lines joined into one text.
void putLogs(pageData& data, const std::vector<std::string>& lines) {
  data.view["hasLogs"] = !lines.empty();
  data.view["logText"] = logText(lines);
}

}  // namespace

// Full page, so Authed is set. The app list is read once and feeds both the rows and the noApps
// flag, so the two cannot disagree within one answer.
void server::overview(http::Response& res, const http::Request&) const {
  pageData data;
  data.Authed = true;
  auto apps = this->apps();
  data.view["Apps"] = appRows(apps, fresh_);
  data.view["noApps"] = apps.empty();
  // An empty app name asks for the host-wide feed, capped at kHostEvents.
  putEvents(data, vyrstate::Events("", kHostEvents, paths_));
  render(res, "index", "base.html", std::move(data));
}

// Polling fragment of the overview's table, rendered alone from its own set without the base
// layout.
void server::appsPartial(http::Response& res, const http::Request&) const {
  pageData data;
  auto apps = this->apps();
  data.view["Apps"] = appRows(apps, fresh_);
  data.view["noApps"] = apps.empty();
  render(res, "apps_table", "apps_table", std::move(data));
}

// The app page, its live refresh and the control actions all call this, so an action answers with
// the same block a poll would show. Stats are looked up per instance name through statsOf only
// while liveView builds the rows.
pageData server::liveData(const std::string& name, const vyrstate::App& app) const {
  LiveInput in;
  in.name = name;
  in.app = app;
  in.writable = vyrstate::ControlWritable(name, paths_);
  in.last = vyrstate::LastResult(name, paths_);
  in.snapshots = vyrstate::Snapshots(name, paths_);
  in.fresh = freshOf(name);
  in.now = std::chrono::system_clock::now();
  pageData data;
  data.AppName = name;
  data.view = liveView(in, [this](const std::string& n) { return statsOf(n); });
  return data;
}

// Tails the log of each slot currently listed for the app: at most kSectionLinesPerSlot lines per
// slot and kSectionLines overall.
std::vector<std::string> server::logLines(const vyrstate::App& app) const {
  std::vector<std::uint32_t> slots;
  slots.reserve(app.Instances.size());
  for (const auto& inst : app.Instances) slots.push_back(inst.N);
  return vyrstate::LogTailSlots(app.Name, slots, vyrstate::kSectionLinesPerSlot,
                                vyrstate::kSectionLines, paths_);
}

// findApp gates the name, so an unknown app gets a 404 before any file under it is read. The name
// is path-escaped for the two partial links and query-escaped for the events link.
void server::appPage(http::Response& res, const http::Request& req) const {
  const std::string name = req.param("name");
  auto app = findApp(name);
  if (!app) return notFound(res);
  pageData data = liveData(name, *app);
  data.Authed = true;
  const std::string escaped = http::pathEscape(name);
  data.view["liveHref"] = "/partials/app/" + escaped;
  data.view["logsHref"] = "/partials/logs/" + escaped;
  data.view["eventsHref"] = "/partials/events?app=" + http::queryEscape(name);
  data.view["Commands"] = commandRows(commandsFor(*app));
  putLogs(data, logLines(*app));
  putEvents(data, vyrstate::Events(name, kAppEvents, paths_));
  render(res, "app", "base.html", std::move(data));
}

void server::appPartial(http::Response& res, const http::Request& req) const {
  const std::string name = req.param("name");
  auto app = findApp(name);
  if (!app) return notFound(res);
  render(res, "instances", "instances", liveData(name, *app));
}

void server::logsPartial(http::Response& res, const http::Request& req) const {
  auto app = findApp(req.param("name"));
  if (!app) return notFound(res);
  pageData data;
  putLogs(data, logLines(*app));
  render(res, "logs", "logs", std::move(data));
}

void server::logPane(http::Response& res, const http::Request& req) const {
  const std::string name = req.param("name");
  // This pane does not look the name up among the running apps, so the pattern check alone stands
  // between the name and a file path.
  if (!validAppName(name)) return notFound(res);
  pageData data;
  data.AppName = name;
  putLogs(data, vyrstate::LogTailAll(name, vyrstate::kDrawerLines, paths_));
  data.view["appHref"] = appHref(name);
  data.view["bodyHref"] = "/partials/logpane/" + http::pathEscape(name) + "?body=1";
  // body=1 renders only the logpane_body template for the pane's own refresh; any other value
  // gives the whole pane.
  const bool body_only = req.formValue("body") == "1";
  render(res, "logpane", body_only ? "logpane_body" : "logpane", std::move(data));
}

// With no app parameter this is the host feed of kHostEvents; otherwise it is that app's feed of
// kAppEvents.
void server::eventsPartial(http::Response& res, const http::Request& req) const {
  const std::string app = req.formValue("app");
  pageData data;
  putEvents(data, app.empty() ? vyrstate::Events("", kHostEvents, paths_)
                              : vyrstate::Events(app, kAppEvents, paths_));
  render(res, "events", "events", std::move(data));
}

}  // namespace server
