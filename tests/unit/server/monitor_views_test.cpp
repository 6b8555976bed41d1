/*
 * Exercises the functions that turn vyrstate apps, instances, events and snapshots into mstch maps
 * for the monitor pages: command hints, event labels and rows, app rows, the live app view and log
 * text. Each test builds fixtures with inst and appOf, calls one server function, then reads
 * fields back through asMap, asArray, str and flag. A missing key reads as "<absent>" or false, so
 * tests can assert that a field was left out. The LiveView fixture pins the clock and supplies a
 * stats lookup that knows only web.1, so every other instance gets placeholder readings.
 */
#include "server/monitor_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using server::LiveInput;
using vyrstate::App;
using vyrstate::Instance;

const mstch::map& asMap(const mstch::node& n) { return boost::get<mstch::map>(n); }
const mstch::array& asArray(const mstch::node& n) { return boost::get<mstch::array>(n); }
std::string str(const mstch::map& m, const std::string& key) {
  auto it = m.find(key);
  // A missing key returns "<absent>" rather than an empty string, so "left out" and "set to empty"
  // stay distinguishable; boost::get throws if the value is not a string.
  return it == m.end() ? "<absent>" : boost::get<std::string>(it->second);
}
bool flag(const mstch::map& m, const std::string& key) {
  auto it = m.find(key);
  // A missing key reads as false, so this helper cannot tell an absent flag from one set to false.
  return it != m.end() && boost::get<bool>(it->second);
}

Instance inst(std::string app, std::uint32_t n, bool alive, std::int64_t started = 0) {
  Instance i;
  i.App = std::move(app);
  i.N = n;
  // The PID is derived from the slot (slot 2 gets 102) so instances differ; Started defaults to 0
  // unless a test sets an order.
  i.PID = 100 + n;
  i.Alive = alive;
  i.Started = started;
  return i;
}

App appOf(std::string name, std::vector<Instance> instances, std::string stack = "") {
  // Aggregate order is name, stack, instances; an empty stack means the app is in no stack.
  return App{std::move(name), std::move(stack), std::move(instances)};
}

// Instance b started at 100, before a at 200, so the deploy hint must use b's image even though a
// is listed first.
TEST(MonitorViews, CommandHintsNameTheAppAndTheOldestImage) {
  auto a = inst("web", 1, true, 200);
  a.Image = "/srv/deploy/web-1.3.0-linux-x64.img";
  auto b = inst("web", 2, true, 100);
  b.Image = "/srv/deploy/web-1.2.0-linux-x64.img";
  auto cmds = server::commandsFor(appOf("web", {a, b}));
  std::vector<server::command> want = {
      {"vyr logs web -f", "follow output in the terminal"},
      {"vyr deploy /srv/deploy/web-1.2.0-linux-x64.img", "roll to a new build of this image path"},
      {"vyr exec web sh", "shell into instance 1"},
      {"journalctl -u vyr-web -f", "follow logs (systemd hosts)"},
      {"vyr stats web", "live cpu/mem/net in the terminal"},
      {"vyr rm web", "stop and remove (volumes kept)"},
  };
  // The whole vector is compared, so the order and wording of all six hints are fixed by this
  // test.
  EXPECT_EQ(cmds, want);
}

TEST(MonitorViews, EventKindsHaveTheirLabelsAndColours) {
  struct Case {
    const char* kind;
    const char* label;
    const char* colour;
  } cases[] = {
      {"deploy", "deploy", "text-green-400"},
      {"deploy-failed", "deploy-failed", "text-red-500"},
      {"scale", "scale", "text-fade"},
      {"restart", "restart", "text-accent"},
      {"instance-restart", "crash-respawn", "text-red-500"},
      {"snapshot", "snapshot", "text-green-400"},
      {"snapshot-failed", "snapshot-failed", "text-red-500"},
      {"restore", "restore", "text-accent"},
      {"migrate", "migrate", "text-fade"},
  };
  // instance-restart is the only case here whose label differs from its kind; its label is
  // crash-respawn.
  for (const auto& c : cases) {
    auto k = server::eventKind(c.kind);
    EXPECT_EQ(k.label, c.label) << c.kind;
    EXPECT_STREQ(k.colour, c.colour) << c.kind;
  }
}

TEST(MonitorViews, EventRowsLinkTheAppAndTheLogTarget) {
  // The clock sits at 1,000,000 s. The first event is 59 s old and shows "59s". The second is 7200
  // s old and shows "2h".
  auto now = std::chrono::system_clock::from_time_t(1'000'000);
  std::vector<vyrstate::Event> events = {
      {1'000'000 - 59, "web", "deploy", "built by web-builder from 3f2a9c1"},
      {1'000'000 - 7200, "a b/c", "scale", "1 -> 3"},
  };
  auto rows = server::eventRows(events, now);
  ASSERT_EQ(rows.size(), 2u);
  const auto& first = asMap(rows[0]);
  EXPECT_EQ(str(first, "age"), "59s");
  // For the deploy event, the logs link targets web-builder, the builder named in the detail text,
  // not the event's app.
  EXPECT_EQ(str(first, "logsHref"), "/partials/logpane/web-builder");
  EXPECT_EQ(str(first, "appHref"), "/app/web");
  const auto& second = asMap(rows[1]);
  EXPECT_EQ(str(second, "age"), "2h");
  // A space becomes %20 and a slash becomes %2F, so the name stays a single path segment in both
  // links.
  EXPECT_EQ(str(second, "appHref"), "/app/a%20b%2Fc");
  EXPECT_EQ(str(second, "logsHref"), "/partials/logpane/a%20b%2Fc");
}

TEST(MonitorViews, AppRowsPutOneHeaderBeforeEachStack) {
  // Apps arrive already grouped by stack. Only the first row of each stack carries the header, and
  // api, which has no stack, gets neither a header nor inStack.
  std::vector<App> apps = {
      appOf("api", {inst("api", 1, true)}),
      appOf("db", {inst("db", 1, true)}, "shop"),
      appOf("web", {inst("web", 1, true)}, "shop"),
      appOf("cache", {inst("cache", 1, true)}, "zoo"),
  };
  // An empty freshness lookup is passed; rows must still build.
  auto rows = server::appRows(apps, {});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(str(asMap(rows[0]), "stackHeader"), "<absent>");
  EXPECT_FALSE(flag(asMap(rows[0]), "inStack"));
  EXPECT_EQ(str(asMap(rows[1]), "stackHeader"), "shop");
  EXPECT_TRUE(flag(asMap(rows[1]), "inStack"));
  EXPECT_EQ(str(asMap(rows[2]), "stackHeader"), "<absent>");
  EXPECT_TRUE(flag(asMap(rows[2]), "inStack"));
  EXPECT_EQ(str(asMap(rows[3]), "stackHeader"), "zoo");
}

TEST(MonitorViews, AppRowsShowHealthCountsAndUpdates) {
  auto a = inst("web", 1, true);
  a.Restarts = 2;
  std::vector<App> apps = {
      appOf("web", {a, inst("web", 2, false), inst("web", 3, false)}),
      appOf("api", {inst("api", 1, false)}),
      appOf("shop-builder", {inst("shop-builder", 1, true)}),
  };
  // The third Freshness field, set only for web, drives the update flag. The builder gets nullopt,
  // so it shows no update.
  server::FreshOf fresh = [](const std::string& name) -> std::optional<server::Freshness> {
    if (name == "web") return server::Freshness{"1.2.0", "1.3.0", true, false};
    if (name == "api") return server::Freshness{"1.0.0", "1.0.0", false, false};
    return std::nullopt;
  };
  auto rows = server::appRows(apps, fresh);
  const auto& web = asMap(rows[0]);
  // web has 1 of 3 instances alive, giving an accent colour and "1/3". api has none alive and
  // shows red. The builder has all alive and shows green.
  EXPECT_EQ(str(web, "healthColour"), "text-accent");
  EXPECT_EQ(str(web, "up"), "1/3");
  // restarted comes from Restarts = 2 on web's first instance alone.
  EXPECT_TRUE(flag(web, "restarted"));
  EXPECT_TRUE(flag(web, "update"));
  EXPECT_EQ(str(web, "latest"), "1.3.0");
  // With these fixtures, published falls back to an em dash.
  EXPECT_EQ(str(web, "published"), "—");
  EXPECT_FALSE(flag(web, "hasDomains"));
  const auto& api = asMap(rows[1]);
  EXPECT_EQ(str(api, "healthColour"), "text-red-500");
  EXPECT_FALSE(flag(api, "restarted"));
  EXPECT_FALSE(flag(api, "update"));
  const auto& builder = asMap(rows[2]);
  EXPECT_EQ(str(builder, "healthColour"), "text-green-400");
  EXPECT_TRUE(flag(builder, "builder"));
  EXPECT_FALSE(flag(builder, "update"));
}

class LiveView : public ::testing::Test {
 protected:
  mstch::map view(LiveInput in) {
    // Fixing now makes time-derived fields deterministic.
    in.now = std::chrono::system_clock::from_time_t(1'000'000);
    return server::liveView(in, [](const std::string& name) {
      if (name == "web.1") return vyrstate::Stats{"▁█", "12.5%", "█", "1.0 MiB"};
      // Every name but web.1 gets empty sparklines and "-" readings.
      return vyrstate::Stats{"", "-", "", "-"};
    });
  }
};

TEST_F(LiveView, ScaleTargetsFollowTheInstanceCount) {
  struct Case {
    int count;
    const char* down;
    const char* up;
    bool can_down;
  } cases[] = {{1, "1", "2", false}, {2, "1", "3", true}, {3, "2", "4", true}};
  for (const auto& c : cases) {
    std::vector<Instance> list;
    for (int i = 1; i <= c.count; ++i) list.push_back(inst("web", i, true));
    auto v = view({.name = "web", .app = appOf("web", list), .writable = true});
    EXPECT_EQ(str(v, "ScaleDown"), c.down) << c.count;
    EXPECT_EQ(str(v, "ScaleUp"), c.up) << c.count;
    EXPECT_EQ(flag(v, "canScaleDown"), c.can_down) << c.count;
    EXPECT_EQ(str(v, "scaleUpHref"), std::string("/app/web/scale?to=") + c.up) << c.count;
    EXPECT_EQ(str(v, "scaleDownHref"), std::string("/app/web/scale?to=") + c.down) << c.count;
  }
}

TEST_F(LiveView, EndingsForWritableReadOnlyAndBuilder) {
  auto with_volume = inst("web", 1, true);
  with_volume.Volumes = {"data"};
  struct Case {
    const char* name;
    bool writable;
    // A writable non-builder gets controls. A read-only one gets observeOnly. Any builder name
    // gets neither, and no snapshots section even with a volume.
    bool controls, observe, builder, snapshots;
  } cases[] = {
      {"web", true, true, false, false, true},
      {"web", false, false, true, false, true},
      {"shop-builder", true, false, false, true, false},
      {"shop-builder", false, false, false, true, false},
  };
  for (const auto& c : cases) {
    // Every case carries the "data" volume, so showSnapshots varies only with builder status.
    auto i = with_volume;
    i.App = c.name;
    auto v = view({.name = c.name, .app = appOf(c.name, {i}), .writable = c.writable});
    EXPECT_EQ(flag(v, "controls"), c.controls) << c.name << c.writable;
    EXPECT_EQ(flag(v, "observeOnly"), c.observe) << c.name << c.writable;
    EXPECT_EQ(flag(v, "builder"), c.builder) << c.name << c.writable;
    EXPECT_EQ(flag(v, "showSnapshots"), c.snapshots) << c.name << c.writable;
  }
}

TEST_F(LiveView, InstancesTerminalsResultAndSnapshots) {
  auto one = inst("web", 1, false);
  one.Restarts = 3;
  LiveInput in{.name = "web", .app = appOf("web", {one, inst("web", 2, true)}), .writable = true};
  // This last result, a failed scale with the message "bad count", must render as a red "scale:
  // failed (bad count)".
  in.last = vyrstate::CommandResult{"scale", false, "bad count", 5};
  vyrstate::Snapshot s;
  // The space and ampersand check query encoding: space becomes + and & becomes %26 in
  // restoreHref.
  s.Name = "snap 1&2";
  s.Bytes = 1048576;
  s.Slot = 2;
  s.Taken = "2025-01-03 09:00";
  // Volumes are given as logs then data but render sorted, as "data logs ", each followed by a
  // space.
  s.Volumes = {{"logs", "x"}, {"data", "y"}};
  in.snapshots = {s};
  auto v = view(in);

  const auto& rows = asArray(v.at("instances"));
  ASSERT_EQ(rows.size(), 2u);
  const auto& r1 = asMap(rows[0]);
  EXPECT_EQ(str(r1, "name"), "web.1");
  // Slot 1 is dead, so its dot is red. Restarts = 3 sets restarted. Its stats come from the
  // fixture lookup for web.1.
  EXPECT_EQ(str(r1, "dotColour"), "text-red-500");
  EXPECT_TRUE(flag(r1, "restarted"));
  EXPECT_EQ(str(r1, "cpuNow"), "12.5%");
  EXPECT_EQ(str(r1, "cpuSpark"), "▁█");
  EXPECT_EQ(str(r1, "memNow"), "1.0 MiB");
  const auto& r2 = asMap(rows[1]);
  EXPECT_EQ(str(r2, "dotColour"), "text-green-400");
  EXPECT_EQ(str(r2, "cpuNow"), "-");
  EXPECT_FALSE(flag(r2, "restarted"));

  // Only the alive slot gets a terminal button.
  const auto& terms = asArray(v.at("terminals"));
  ASSERT_EQ(terms.size(), 1u);
  // The label is the slot number after a dot, and the href carries app and slot as path segments.
  EXPECT_EQ(str(asMap(terms[0]), "label"), ".2");
  EXPECT_EQ(str(asMap(terms[0]), "href"), "/partials/termpane/web/2");

  const auto& last = asMap(v.at("lastResult"));
  EXPECT_EQ(str(last, "text"), "scale: failed (bad count)");
  EXPECT_EQ(str(last, "colour"), "text-red-500");

  // No instance here has volumes, yet a non-empty snapshot list is enough to show the section.
  EXPECT_TRUE(flag(v, "showSnapshots")) << "snapshots show even without volumes";
  const auto& snaps = asArray(v.at("snapshots"));
  ASSERT_EQ(snaps.size(), 1u);
  const auto& snap = asMap(snaps[0]);
  // 1048576 bytes is exactly 1 MiB and formats as "1.0 MiB".
  EXPECT_EQ(str(snap, "size"), "1.0 MiB");
  EXPECT_EQ(str(snap, "volumes"), "data logs ");
  EXPECT_EQ(str(snap, "restoreHref"), "/app/web/restore?name=snap+1%262");
}

TEST_F(LiveView, NoSnapshotsSectionWithoutVolumesOrSnapshots) {
  auto v = view({.name = "web", .app = appOf("web", {inst("web", 1, true)}), .writable = true});
  EXPECT_FALSE(flag(v, "showSnapshots"));
  // With no last command result, the lastResult key is omitted entirely rather than left empty.
  EXPECT_EQ(v.count("lastResult"), 0u);
}

TEST_F(LiveView, FreshnessNoticeBuildingWinsOverUpdate) {
  LiveInput in{.name = "web", .app = appOf("web", {inst("web", 1, true)}), .writable = true};
  // Building and update are both true; the building notice must win and hide the update notice.
  in.fresh = server::Freshness{"1.2.0", "1.3.0", true, true};
  auto building = view(in);
  EXPECT_TRUE(flag(building, "freshBuilding"));
  EXPECT_FALSE(flag(building, "freshUpdate"));
  in.fresh->Building = false;
  auto update = view(in);
  EXPECT_TRUE(flag(update, "freshUpdate"));
  EXPECT_EQ(str(update, "latest"), "1.3.0");
  EXPECT_EQ(str(update, "current"), "1.2.0");
  EXPECT_EQ(str(update, "deployNowHref"), "/deploy/web/now");
  // With no freshness at all, neither notice appears.
  in.fresh.reset();
  auto none = view(in);
  EXPECT_FALSE(flag(none, "freshBuilding"));
  EXPECT_FALSE(flag(none, "freshUpdate"));
}

TEST(MonitorViews, LogTextEndsEveryLine) {
  EXPECT_EQ(server::logText({}), "");
  // Every line gets a trailing \n, empty ones included; a carriage return is kept as is, and empty
  // input yields empty output.
  EXPECT_EQ(server::logText({"a", "", "c\r"}), "a\n\nc\r\n");
}

}  // namespace
