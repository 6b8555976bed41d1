/*
 * Turns the runtime's app, instance, event and snapshot records into mstch maps and arrays for the
 * monitoring templates. appRows, eventRows and liveView each walk their input once and emit one
 * map per item, taking colours from the fixed class names below and links from appHref. Numbers
 * become strings before they reach a template, and boolean flags are set alongside so templates
 * can branch on presence without comparing values. Nothing here reads files or keeps state between
 * calls.
 */
#include "server/monitor_views.hpp"

#include <algorithm>

#include "http/message.hpp"
#include "server/template_funcs.hpp"

namespace server {

namespace {

// Text colour classes shared by health dots, event kinds, instance dots and result lines.
constexpr const char* kGreen = "text-green-400";
constexpr const char* kRed = "text-red-500";
constexpr const char* kAccent = "text-accent";
constexpr const char* kFaded = "text-fade";

// Each domain becomes its text plus an https link; an empty list gives an empty array.
mstch::array domainLinks(const std::vector<std::string>& domains) {
  mstch::array out;
  for (const auto& d : domains)
    out.push_back(mstch::map{{"domain", d}, {"href", "https://" + d}});
  return out;
}

// For example, base "/app/web" and to 3 give "/app/web/scale?to=3".
std::string scaleHref(const std::string& base, long long to) {
  return base + "/scale?to=" + std::to_string(to);
}

}  // namespace

// Most hints are built from the app's name; the deploy hint uses the oldest instance's image path
// instead.
std::vector<command> commandsFor(const vyrstate::App& app) {
  const std::string& n = app.Name;
  return {
      {"vyr logs " + n + " -f", "follow output in the terminal"},
      {"vyr deploy " + app.Oldest().Image, "roll to a new build of this image path"},
      {"vyr exec " + n + " sh", "shell into instance 1"},
      {"journalctl -u vyr-" + n + " -f", "follow logs (systemd hosts)"},
      {"vyr stats " + n, "live cpu/mem/net in the terminal"},
      {"vyr rm " + n, "stop and remove (volumes kept)"},
  };
}

// Any health text other than the two known ones, the empty string included, shows red.
const char* healthColour(const std::string& health) {
  if (health == "ok") return kGreen;
  if (health == "degraded") return kAccent;
  return kRed;
}

std::string appHref(const std::string& name) { return "/app/" + http::pathEscape(name); }

mstch::array appRows(const std::vector<vyrstate::App>& apps, const FreshOf& fresh) {
  mstch::array rows;
  rows.reserve(apps.size());
  std::string previous_stack;
  for (const auto& app : apps) {
    mstch::map row;
    // Headers depend on input order: one is emitted only when the stack differs from the previous
    // row's, so a stack's members must be adjacent to share a single header. An app without a
    // stack resets previous_stack to empty.
    if (!app.Stack.empty() && app.Stack != previous_stack) row["stackHeader"] = app.Stack;
    previous_stack = app.Stack;
    const auto oldest = app.Oldest();
    const auto restarts = app.Restarts();
    const auto published = app.PublishedAddr();
    row["inStack"] = !app.Stack.empty();
    row["name"] = app.Name;
    row["href"] = appHref(app.Name);
    row["healthColour"] = std::string(healthColour(app.Health()));
    row["builder"] = isBuilder(app.Name);
    // Live instances over listed instances, for example "2/3".
    row["up"] = std::to_string(app.Live()) + "/" + std::to_string(app.Instances.size());
    row["restarts"] = std::to_string(restarts);
    row["restarted"] = restarts > 0;
    row["uptime"] = oldest.UptimeShort();
    row["version"] = oldest.ImageVersion();
    // An empty fresh function, or an answer without an update, leaves the update keys unset, so no
    // badge shows.
    if (fresh) {
      if (auto f = fresh(app.Name); f && f->UpdateAvailable) {
        row["update"] = true;
        row["latest"] = f->Latest;
      }
    }
    row["published"] = published.empty() ? std::string("—") : published;
    auto domains = domainLinks(app.Domains());
    row["hasDomains"] = !domains.empty();
    row["domains"] = std::move(domains);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Unknown kinds keep their own text as the label and are shown faded; instance-restart is the one
// kind relabelled.
EventKind eventKind(const std::string& kind) {
  if (kind == "deploy") return {kind, kGreen};
  if (kind == "deploy-failed") return {kind, kRed};
  if (kind == "scale") return {kind, kFaded};
  if (kind == "restart") return {kind, kAccent};
  if (kind == "instance-restart") return {"crash-respawn", kRed};
  if (kind == "snapshot") return {kind, kGreen};
  if (kind == "snapshot-failed") return {kind, kRed};
  if (kind == "restore") return {kind, kAccent};
  return {kind, kFaded};
}

// Rows keep the given order. logsHref points the drawer at the event's LogTarget, path-escaped.
mstch::array eventRows(const std::vector<vyrstate::Event>& events,
                       std::chrono::system_clock::time_point now) {
  mstch::array rows;
  rows.reserve(events.size());
  for (const auto& e : events) {
    auto kind = eventKind(e.Event);
    rows.push_back(mstch::map{
        {"age", e.Age(now)},
        {"kind", std::move(kind.label)},
        {"kindColour", std::string(kind.colour)},
        {"app", e.App},
        {"appHref", appHref(e.App)},
        {"detail", e.Detail},
        {"logsHref", "/partials/logpane/" + http::pathEscape(e.LogTarget())},
    });
  }
  return rows;
}

mstch::map liveView(const LiveInput& in, const StatsOf& stats) {
  const auto& app = in.app;
  const std::string base = appHref(in.name);
  // Scale targets are one more and one less than the listed count, and the lower one is never
  // below 1. For example, count 3 gives 4 and 2; count 1 gives 2 and 1 with canScaleDown false;
  // count 0 gives 1 and 1.
  const long long count = static_cast<long long>(app.Instances.size());
  const long long up = count + 1;
  const long long down = std::max(count - 1, 1LL);
  const auto oldest = app.Oldest();
  const bool builder = isBuilder(in.name);

  mstch::map v;
  v["builder"] = builder;

  if (in.fresh) {
    if (in.fresh->Building) {
      v["freshBuilding"] = true;
    } else if (in.fresh->UpdateAvailable) {
      v["freshUpdate"] = true;
      v["latest"] = in.fresh->Latest;
      v["current"] = in.fresh->Current;
      v["deployNowHref"] = "/deploy/" + http::pathEscape(in.name) + "/now";
    }
  }

  mstch::array rows;
  rows.reserve(app.Instances.size());
  mstch::array terminals;
  for (const auto& inst : app.Instances) {
    const std::string name = inst.Name();
    // Without a stats function, each instance gets a placeholder Stats with "-" texts.
    auto s = stats ? stats(name) : vyrstate::Stats{{}, "-", {}, "-"};
    rows.push_back(mstch::map{
        {"dotColour", std::string(inst.Alive ? kGreen : kRed)},
        {"name", name},
        {"pid", std::to_string(inst.PID)},
        {"ip", inst.IP},
        {"uptime", inst.UptimeShort(in.now)},
        {"restarts", std::to_string(inst.Restarts)},
        {"restarted", inst.Restarts > 0},
        {"cpuNow", std::move(s.CPUNow)},
        {"cpuSpark", std::move(s.CPUSpark)},
        {"memNow", std::move(s.MemNow)},
        {"memSpark", std::move(s.MemSpark)},
    });
    // Only live instances get a terminal link, labelled by slot, for example ".2".
    if (inst.Alive)
      terminals.push_back(mstch::map{
          {"label", "." + std::to_string(inst.N)},
          {"href", "/partials/termpane/" + http::pathEscape(inst.App) + "/" + std::to_string(inst.N)},
      });
  }
  v["instances"] = std::move(rows);
  v["terminals"] = std::move(terminals);

  const auto published = app.PublishedAddr();
  v["hasPublished"] = !published.empty();
  v["published"] = published;
  v["domains"] = domainLinks(app.Domains());
  v["version"] = oldest.ImageVersion();

  v["Writable"] = in.writable;
  // Builder apps get neither the controls nor the observe-only notice; for other apps, a writable
  // control directory decides which of the two shows.
  v["controls"] = in.writable && !builder;
  v["observeOnly"] = !in.writable && !builder;
  v["count"] = std::to_string(count);
  v["ScaleUp"] = std::to_string(up);
  v["ScaleDown"] = std::to_string(down);
  v["canScaleDown"] = count > 1;
  v["scaleUpHref"] = scaleHref(base, up);
  v["scaleDownHref"] = scaleHref(base, down);
  v["restartHref"] = base + "/restart";
  v["snapshotHref"] = base + "/snapshot";
  if (in.last) {
    // Failed results are red, successful ones faded.
    v["lastResult"] = mstch::map{{"text", in.last->String()},
                                 {"colour", std::string(in.last->OK ? kFaded : kRed)}};
  }

  // The snapshot section appears when snapshots exist or the app has volumes, and never for
  // builders.
  v["showSnapshots"] = !builder && (!in.snapshots.empty() || app.HasVolumes());
  mstch::array snaps;
  snaps.reserve(in.snapshots.size());
  for (const auto& s : in.snapshots) {
    std::string volumes;
    // Each volume name is followed by a space, for example "db cache ".
    for (const auto& name : s.VolumeNames()) volumes += name + " ";
    snaps.push_back(mstch::map{
        {"taken", s.Taken},
        {"size", s.Size()},
        {"slot", std::to_string(s.Slot)},
        {"volumes", volumes},
        {"restoreHref", base + "/restore?name=" + http::queryEscape(s.Name)},
    });
  }
  v["hasSnapshots"] = !snaps.empty();
  v["snapshots"] = std::move(snaps);
  return v;
}

// Reserves the exact total first, counting one extra byte per line for the line feed; an empty
// list gives an empty string.
std::string logText(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

mstch::array commandRows(const std::vector<command>& commands) {
  mstch::array rows;
  for (const auto& c : commands) rows.push_back(mstch::map{{"cmd", c.Cmd}, {"what", c.What}});
  return rows;
}

}  // namespace server
