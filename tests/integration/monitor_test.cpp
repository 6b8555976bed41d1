// The monitoring pages over HTTP against a temporary host tree: the overview
// and its apps table, the app page and its live block, the log section and
// the log drawer, the event feed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_server.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::HostServer;
using vyrstate::Instance;

// The search restarts one character past each match, so overlapping matches count: "aaa" contains
// "aa" twice.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Each part occurs, after the previous one.
::testing::AssertionResult inOrder(std::string_view text, std::vector<std::string_view> parts) {
  // pos moves past the end of each match, so later parts must start after the earlier ones end.
  // The failure message names the missing part and the offset where the search started.
  std::size_t pos = 0;
  for (auto p : parts) {
    auto found = text.find(p, pos);
    if (found == std::string_view::npos)
      return ::testing::AssertionFailure() << "\"" << p << "\" missing after offset " << pos;
    pos = found + p.size();
  }
  return ::testing::AssertionSuccess();
}

bool has(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// A fresh instance record; every one gets a process id of its own.
Instance instance(std::string app, std::uint32_t n) {
  // A static counter shared by every test in the process, so process ids start at 1001 and never
  // repeat within a run.
  static std::int64_t next_pid = 1000;
  Instance i;
  i.App = std::move(app);
  i.N = n;
  i.PID = ++next_pid;
  i.IP = "10.0.0." + std::to_string(n);
  i.Image = "/srv/deploy/" + i.App + "-1.4.2-linux-x64.img";
  i.Started = 1'700'000'000 + n;
  return i;
}

// The range is inclusive: lines("a", 1, 3) gives "a1\na2\na3\n".
std::string lines(const std::string& prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

TEST(Overview, NoAppsShowsTheEmptyStateAndTheEventBlock) {
  HostServer host;
  auto res = host.get("/");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(has(res.body, "<title>vyr · apps</title>"));
  EXPECT_TRUE(has(res.body, "no running apps — <span class=\"text-ink\">vyr run &lt;image&gt;</span> starts one"));
  // The apps table polls every 3 seconds and the event list every 5, and the events heading and
  // the empty-events text come after the table.
  EXPECT_TRUE(inOrder(res.body, {"hx-get=\"/partials/apps\" hx-trigger=\"every 3s\" hx-swap=\"innerHTML\"",
                                 "recent events",
                                 "hx-get=\"/partials/events\" hx-trigger=\"every 5s\" hx-swap=\"innerHTML\"",
                                 "no events yet — deploys, scales, restarts and crash respawns land here"}));
  EXPECT_TRUE(has(res.body, "action=\"/logout\""));
}

// Seven records across five apps. web has one live slot out of three, cache has none, and shop and
// tools list their stack members.
TEST(Overview, AppsGroupedByStackWithHealthBuilderAndEvents) {
  HostServer host;
  host.writeInstance(instance("api", 1));
  auto db = instance("db", 1);
  db.Restarts = 0;
  host.writeInstance(db);
  auto web1 = instance("web", 1);
  web1.Restarts = 2;
  web1.PublishedAddr = "web.example.org:443";
  web1.Domains = {"web.example.org", "www.example.org"};
  host.writeInstance(web1);
  host.writeInstance(instance("web", 2), /*alive=*/false);
  host.writeInstance(instance("web", 3), /*alive=*/false);
  host.writeInstance(instance("web-builder", 1));
  host.writeInstance(instance("cache", 1), false);
  // Member files list one app per line. The blank line between "web" and "db" does not stop db
  // from being shown under shop.
  host.write("deployments/.status/shop.members", "web\n\ndb\n");
  host.write("deployments/.status/tools.members", "web-builder\n");
  host.write("apps/events.log",
             "{\"ts\":1,\"app\":\"web\",\"event\":\"deploy\",\"detail\":\"built by web-builder\"}\n"
             "{\"ts\":2,\"app\":\"api\",\"event\":\"instance-restart\",\"detail\":\"exit 1\"}\n");

  // The full page and the /partials/apps fragment must render the same table.
  for (const char* target : {"/", "/partials/apps"}) {
    auto res = host.get(target);
    ASSERT_EQ(res.status, 200) << target;
    const std::string& b = res.body;
    // Apps without a stack first (by name), then each stack with one header.
    EXPECT_TRUE(inOrder(b, {">api</a>", ">cache</a>", "stack · shop", ">db</a>", ">web</a>",
                            "stack · tools", ">web-builder</a>"}))
        << target;
    EXPECT_EQ(count(b, "stack · shop"), 1u) << target;
    EXPECT_EQ(count(b, "stack · tools"), 1u) << target;
    // Three rows carry the border: shop's web and db plus tools' web-builder. api and cache belong
    // to no stack.
    EXPECT_EQ(count(b, "border-l-2 border-accent"), 3u) << "stack members carry the border";
    // web: 1 of 3 alive → degraded (accent dot), restarts in accent.
    EXPECT_TRUE(inOrder(b, {"<span class=\"text-accent\">●</span>", "href=\"/app/web\"", ">1/3<",
                            "text-accent\">2</td>", ">1.4.2<", ">web.example.org:443<",
                            "href=\"https://web.example.org\"", "href=\"https://www.example.org\""}))
        << target;
    // cache: nothing alive → red; db: all alive → green, restarts in the normal colour.
    EXPECT_TRUE(inOrder(b, {"<span class=\"text-red-500\">●</span>", "href=\"/app/cache\""})) << target;
    // db has one live instance of one and 0 restarts, shown in the normal colour and not the
    // accent.
    EXPECT_TRUE(inOrder(b, {"<span class=\"text-green-400\">●</span>", "href=\"/app/db\"", ">1/1<",
                            "text-right \">0</td>"}))
        << target;
    // web-builder's link is faded, and only it carries the builder badge.
    EXPECT_TRUE(inOrder(b, {"text-fade opacity-70 hover:text-accent-bright\">web-builder</a>",
                            ">builder</span>"}))
        << target;
    EXPECT_EQ(count(b, ">builder</span>"), 1u) << target;
    EXPECT_FALSE(has(b, ">update</span>")) << "no freshness answers, no badge";
  }
  // Events are listed newest first: api's "instance-restart" at ts 2 is shown as crash-respawn
  // before web's deploy at ts 1.
  auto page = host.get("/").body;
  EXPECT_TRUE(inOrder(page, {"recent events", "crash-respawn", ">api</a>", "deploy", ">web</a>",
                             "hx-get=\"/partials/logpane/web-builder\""}));
  auto partial = host.get("/partials/apps").body;
  // The fragment has neither the page layout nor the events block.
  EXPECT_FALSE(has(partial, "<!DOCTYPE")) << "the fragment has no layout";
  EXPECT_FALSE(has(partial, "recent events"));
}

TEST(Overview, FreshnessAnswersShowTheUpdateBadge) {
  // The callback answers only for "web"; every other name gets nullopt, so only one update badge
  // appears.
  HostServer host([](const std::string& name) -> std::optional<server::Freshness> {
    if (name == "web") return server::Freshness{"1.4.2", "1.5.0", true, false};
    return std::nullopt;
  });
  host.writeInstance(instance("web", 1));
  host.writeInstance(instance("api", 1));
  auto b = host.get("/partials/apps").body;
  EXPECT_TRUE(inOrder(b, {">api</a>", ">1.4.2<", ">web</a>", "title=\"newer: 1.5.0\">update</span>"}));
  EXPECT_EQ(count(b, ">update</span>"), 1u);
}

TEST(Overview, UnreadableStateIsAnEmptyHost) {
  HostServer host;
  // With the state directory gone, the list still answers 200 and shows the empty host.
  fs::remove_all(host.paths().State);
  auto res = host.get("/partials/apps");
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(has(res.body, "no running apps"));
}

TEST(AppPage, UnknownAppsAre404) {
  HostServer host;
  host.writeInstance(instance("web", 1));
  host.write("logs/ghost.1.log", "boo\n");
  // ghost has a log file but no instance record, so every page for it is 404. "/app/Web" shows
  // that app names are case-sensitive.
  for (const char* target : {"/app/ghost", "/partials/app/ghost", "/partials/logs/ghost", "/app/Web"}) {
    auto res = host.get(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found\n") << target;
    EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8") << target;
  }
  // Answering 404 must not create the app's directory under apps.
  EXPECT_FALSE(fs::exists(host.root() / "apps" / "ghost")) << "no control directory probed";
}

TEST(AppPage, ThreeInstancesWithControlsLogsEventsAndCommands) {
  HostServer host;
  // web.2 has the smallest Started and the older image, and the page shows 1.2.0 and uses that
  // image in its deploy command, although web.1 and web.3 run 1.4.2.
  auto oldest = instance("web", 2);
  oldest.Started = 1;
  oldest.Image = "/srv/deploy/web-1.2.0-linux-x64.img";
  host.writeInstance(instance("web", 1));
  host.writeInstance(oldest);
  host.writeInstance(instance("web", 3), /*alive=*/false);
  host.writeInstance(instance("api", 1));
  host.write("logs/web.1.log", "one\n");
  host.write("apps/events.log",
             "{\"ts\":1,\"app\":\"api\",\"event\":\"scale\",\"detail\":\"api-detail\"}\n"
             "{\"ts\":2,\"app\":\"web\",\"event\":\"restart\",\"detail\":\"web-detail\"}\n");

  auto res = host.get("/app/web");
  ASSERT_EQ(res.status, 200);
  const std::string& b = res.body;
  EXPECT_TRUE(has(b, "<title>vyr · web</title>"));
  EXPECT_TRUE(has(b, "aria-current=\"page\">apps</a>"));
  // The count of 3 includes the dead web.3, so the scale buttons ask for 2 and 4, while terminal
  // panes are offered only for the live slots 1 and 2.
  EXPECT_TRUE(inOrder(b, {"<div id=\"live\" hx-get=\"/partials/app/web\" hx-trigger=\"every 3s\" hx-swap=\"innerHTML\">",
                          ">instance<", ">pid<", ">ip<", ">uptime<", ">restarts<", ">cpu<", ">mem<",
                          "web.1", "web.2", "web.3", "image <span class=\"text-ink\">1.2.0</span>",
                          "scale", "hx-post=\"/app/web/scale?to=2\"", ">3</span>",
                          "hx-post=\"/app/web/scale?to=4\"", "hx-post=\"/app/web/restart\"",
                          "hx-confirm=\"Rolling restart of web — one slot at a time, health-gated. Continue?\"",
                          "terminal", "hx-get=\"/partials/termpane/web/1\"", "hx-get=\"/partials/termpane/web/2\"",
                          ">logs</h2>", "hx-get=\"/partials/logs/web\" hx-trigger=\"every 3s\"", "web.1 | one",
                          ">events</h2>", "hx-get=\"/partials/events?app=web\" hx-trigger=\"every 5s\"",
                          "web-detail", ">commands</h2>", "data-cmd=\"vyr logs web -f\"",
                          "data-cmd=\"vyr deploy /srv/deploy/web-1.2.0-linux-x64.img\"",
                          "onclick=\"copyCmd(this)\">copy</button>", "stop and remove (volumes kept)"}));
  EXPECT_FALSE(has(b, "/partials/termpane/web/3")) << "no terminal into a dead slot";
  EXPECT_FALSE(has(b, "api-detail")) << "the app's own events only";
  EXPECT_FALSE(has(b, "observe-only"));
  EXPECT_FALSE(has(b, "snapshots</span>")) << "no volumes, no snapshots";
  // The probe left the control directory and nothing in it.
  auto control = host.root() / "apps/web/control";
  EXPECT_TRUE(fs::is_directory(control));
  EXPECT_TRUE(fs::is_empty(control));

  // The live fragment carries only the block's content, with its controls such as the scale-up
  // button.
  auto live = host.get("/partials/app/web");
  ASSERT_EQ(live.status, 200);
  EXPECT_FALSE(has(live.body, "<!DOCTYPE"));
  EXPECT_FALSE(has(live.body, "id=\"live\"")) << "the fragment is the block's content";
  EXPECT_TRUE(has(live.body, "hx-post=\"/app/web/scale?to=4\""));
}

// With a single instance the minus button is disabled and no scale-down request is offered;
// scaling up to 2 remains.
TEST(AppPage, OneInstanceHasADimmedScaleDown) {
  HostServer host;
  host.writeInstance(instance("web", 1));
  auto b = host.get("/partials/app/web").body;
  EXPECT_TRUE(has(b, "opacity-30 cursor-not-allowed\" disabled aria-disabled=\"true\">−</button>"));
  EXPECT_FALSE(has(b, "scale?to=1"));
  EXPECT_TRUE(has(b, "hx-post=\"/app/web/scale?to=2\""));
}

// The builder has a volume, yet its page shows no snapshots, no scale buttons and no commands
// section.
TEST(AppPage, BuilderShowsTheBadgeAndNotice) {
  HostServer host;
  auto b1 = instance("shop-builder", 1);
  b1.Volumes = {"cache"};
  host.writeInstance(b1);
  auto b = host.get("/app/shop-builder").body;
  EXPECT_TRUE(inOrder(b, {"<header", "shop-builder</span>", ">builder</span>", "</header>"}));
  EXPECT_TRUE(has(b, "throwaway builder — alive only while a build runs; its stdout above IS the build log"));
  EXPECT_FALSE(has(b, "/scale?to="));
  EXPECT_FALSE(has(b, "observe-only"));
  EXPECT_FALSE(has(b, ">commands</h2>"));
  EXPECT_FALSE(has(b, "snapshots</span>"));
}

TEST(AppPage, FreshnessNotices) {
  // Three cases: web has an update to 1.5.0, api's record has only the last flag set and shows
  // "building…", and db gets nullopt and shows neither notice.
  HostServer host([](const std::string& name) -> std::optional<server::Freshness> {
    if (name == "web") return server::Freshness{"1.4.2", "1.5.0", true, false};
    if (name == "api") return server::Freshness{"", "", false, true};
    return std::nullopt;
  });
  host.writeInstance(instance("web", 1));
  host.writeInstance(instance("api", 1));
  host.writeInstance(instance("db", 1));
  EXPECT_TRUE(inOrder(host.get("/partials/app/web").body,
                      {"update available: 1.5.0", "running 1.4.2", "action=\"/deploy/web/now\"",
                       "deploy now</button>"}));
  auto api = host.get("/partials/app/api").body;
  // The building notice names the builder app, formed as api plus "-builder".
  EXPECT_TRUE(inOrder(api, {"building…", "the api-builder app has the live build logs"}));
  EXPECT_FALSE(has(api, "update available"));
  auto db = host.get("/partials/app/db").body;
  EXPECT_FALSE(has(db, "building…"));
  EXPECT_FALSE(has(db, "update available"));
}

TEST(AppPage, SamplerFiguresAppearPerInstance) {
  HostServer host;
  auto web1 = instance("web", 1);
  host.writeInstance(web1);
  host.writeInstance(instance("web", 2));
  // Only web.1 gets control-group files: 5000 usage_usec and memory of 1,048,576 bytes, which the
  // page shows as 1.0 MiB.
  host.write("cgroup/vyr-web.1/cpu.stat", "usage_usec 5000\n");
  host.write("cgroup/vyr-web.1/memory.current", "1048576\n");
  // The sampler takes one sample of the listed instances before the page is requested.
  auto list = vyrstate::List(host.paths());
  ASSERT_TRUE(list);
  host.sampler().sample(*list);
  auto b = host.get("/partials/app/web").body;
  // web.1: memory known, no CPU point yet; web.2: no counters at all
  // (no control group, no stat file) → "-".
  EXPECT_TRUE(inOrder(b, {"web.1", "<td class=\"py-1.5 truncate\">- <span class=\"text-accent\"></span></td>",
                          "1.0 MiB <span class=\"text-fade\">█</span>", "web.2",
                          "- <span class=\"text-fade\"></span>"}));
}

TEST(LogSection, SlotsArePrefixedAndLimited) {
  HostServer host;
  host.writeInstance(instance("web", 1));
  host.writeInstance(instance("web", 2));
  // web.1 has 200 lines. web.2's lines are split between the rotated .log.1 (1 to 100) and the
  // current file (101 to 200), and the rotated part is read first.
  host.write("logs/web.1.log", lines("a", 1, 200));
  host.write("logs/web.2.log.1", lines("b", 1, 100));
  host.write("logs/web.2.log", lines("b", 101, 200));
  auto res = host.get("/partials/logs/web");
  ASSERT_EQ(res.status, 200);
  const std::string& b = res.body;
  EXPECT_TRUE(has(b, "<pre data-logs"));
  EXPECT_TRUE(has(b, "max-h-96 overflow-auto"));
  EXPECT_FALSE(has(b, "web.1 | a50\n"));
  // Each slot is cut to its last 150 lines: a51 to a200 and b51 to b200, 300 prefixed lines in
  // total.
  EXPECT_TRUE(inOrder(b, {"web.1 | a51\n", "web.1 | a200\n", "web.2 | b51\n", "web.2 | b200\n</pre>"}));
  EXPECT_EQ(count(b, " | "), 300u);

  host.writeInstance(instance("api", 1));
  // api has an instance but no log files, so a notice replaces the pre block.
  auto empty = host.get("/partials/logs/api").body;
  EXPECT_TRUE(has(empty, "no log ring yet — rings appear once instances run under a vyr that writes them (v0.1.22+)"));
  EXPECT_FALSE(has(empty, "<pre"));
}

TEST(LogDrawer, PanelBodyAndLimits) {
  HostServer host;
  // No instance records are written; the drawer reads log files alone. webapp.1.log must not be
  // mistaken for a web slot.
  host.write("logs/web.1.log", lines("x", 1, 400));
  host.write("logs/web.3.log", lines("y", 1, 400));
  host.write("logs/webapp.1.log", "other\n");

  auto panel = host.get("/partials/logpane/web");
  ASSERT_EQ(panel.status, 200);
  const std::string& p = panel.body;
  EXPECT_TRUE(inOrder(p, {"class=\"drawer-pane", "data-drawer-resize", "logs · web", "href=\"/app/web\"",
                          "open app →", "data-drawer-close", "✕ close",
                          "hx-get=\"/partials/logpane/web?body=1\" hx-trigger=\"every 3s\" hx-swap=\"innerHTML\"",
                          "<pre data-logs"}));
  // The drawer keeps 500 lines of the 800. The cut takes the earliest lines in slot order, so
  // web.1 loses x1 to x300 and web.3 keeps all 400.
  EXPECT_EQ(count(p, " | "), 500u);
  EXPECT_TRUE(inOrder(p, {"web.1 | x301\n", "web.1 | x400\n", "web.3 | y1\n", "web.3 | y400\n"}));
  EXPECT_FALSE(has(p, "web.1 | x300\n"));
  EXPECT_FALSE(has(p, "other"));

  // With body=1 the answer starts at the pre block without the panel frame. "true" does not count,
  // so body=true returns the full panel.
  auto body = host.get("/partials/logpane/web?body=1").body;
  EXPECT_TRUE(body.find("<pre data-logs") < 10) << body.substr(0, 80);
  EXPECT_FALSE(has(body, "data-drawer-resize"));
  EXPECT_TRUE(has(host.get("/partials/logpane/web?body=true").body, "data-drawer-resize"));

  // Not running is fine; the name only has to match the pattern.
  auto none = host.get("/partials/logpane/gone?body=1").body;
  EXPECT_TRUE(has(none, "no log ring for gone — nothing was written, or the ring is gone (rings live in /run and vanish on reboot)"));
  // These names fail the name pattern: an uppercase letter, a leading dash, a dot, and an encoded
  // slash, which decodes to "a/b".
  for (const char* target : {"/partials/logpane/Web", "/partials/logpane/-x", "/partials/logpane/a.b",
                             "/partials/logpane/a%2Fb"}) {
    auto res = host.get(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found\n") << target;
  }
}

// A rotated file alone does not make a slot for the drawer, yet the log section still shows its
// lines.
TEST(LogDrawer, OnlyARotatedFileIsNoSlot) {
  HostServer host;
  host.writeInstance(instance("web", 1));
  host.write("logs/web.1.log.1", "old\n");
  EXPECT_TRUE(has(host.get("/partials/logpane/web?body=1").body, "no log ring for web"));
  EXPECT_TRUE(has(host.get("/partials/logs/web").body, "old\n</pre>"));
}

TEST(EventFeed, FilterAndLimits) {
  HostServer host;
  // The log holds 30 api scale events (ts 1 to 30), 20 web deploys (ts 101 to 120), an event with
  // an empty kind at ts 200, a line that is not JSON, and 20 api instance restarts (ts 121 to
  // 140).
  std::string log;
  for (int i = 1; i <= 30; ++i)
    log += "{\"ts\":" + std::to_string(i) + ",\"app\":\"api\",\"event\":\"scale\",\"detail\":\"api-" +
           std::to_string(i) + ".\"}\n";
  for (int i = 1; i <= 20; ++i)
    log += "{\"ts\":" + std::to_string(100 + i) + ",\"app\":\"web\",\"event\":\"deploy\",\"detail\":\"web-" +
           std::to_string(i) + ".\"}\n";
  log += "{\"ts\":200,\"app\":\"api\",\"event\":\"\",\"detail\":\"empty-kind\"}\nnot json\n";
  for (int i = 21; i <= 40; ++i)
    log += "{\"ts\":" + std::to_string(100 + i) + ",\"app\":\"api\",\"event\":\"instance-restart\",\"detail\":\"api-" +
           std::to_string(i) + ".\"}\n";
  host.write("apps/events.log", log);

  // An empty app filter acts like no filter. The newest 25 are api-40 down to api-21 (20) and
  // web-20 down to web-16 (5); the empty-kind event and the non-JSON line are skipped.
  for (const char* target : {"/partials/events", "/partials/events?app="}) {
    auto b = host.get(target).body;
    EXPECT_EQ(count(b, "<li"), 25u) << target;
    EXPECT_TRUE(inOrder(b, {"api-40.", "api-21.", "web-20.", "web-16."})) << target;
    EXPECT_FALSE(has(b, "web-15.")) << target;
    EXPECT_FALSE(has(b, "empty-kind")) << target;
    EXPECT_FALSE(has(b, "<!DOCTYPE")) << target;
  }
  // Filtered to web, the feed keeps 15 entries, web-20 down to web-6.
  auto web = host.get("/partials/events?app=web").body;
  EXPECT_EQ(count(web, "<li"), 15u);
  EXPECT_TRUE(inOrder(web, {"web-20.", "web-6."}));
  EXPECT_FALSE(has(web, "web-5."));
  EXPECT_FALSE(has(web, "api-"));
  EXPECT_TRUE(inOrder(web, {"text-green-400\">deploy</span>", "href=\"/app/web\"",
                            "hx-get=\"/partials/logpane/web\" hx-target=\"#drawer\" hx-swap=\"innerHTML\">logs</button>"}));
  auto api = host.get("/partials/events?app=api").body;
  // api's instance-restart events are shown as crash-respawn in red.
  EXPECT_TRUE(has(api, "text-red-500\">crash-respawn</span>"));
  EXPECT_TRUE(has(host.get("/partials/events?app=nobody").body, "no events yet"));
}

TEST(Escaping, HostileNamesAndLinesStayText) {
  HostServer host;
  // Any text can be an app name in a state file.
  const std::string evil = "x\"><svg onload=alert(1)>";
  host.writeInstance(instance(evil, 1));
  host.writeInstance(instance("web", 1));
  host.write("logs/web.1.log", "<script>alert('log')</script> & \"q\"\n");
  host.write("apps/events.log",
             "{\"ts\":1,\"app\":\"x\\\"><svg onload=alert(1)>\",\"event\":\"<b>\","
             "\"detail\":\"<img src=x onerror=alert(2)>\"}\n");
  const std::string evil_path = http::pathEscape(evil);
  std::vector<std::string> bodies = {
      host.get("/").body,         host.get("/partials/apps").body,         host.get("/app/web").body,
      host.get("/partials/logs/web").body, host.get("/partials/logpane/web").body,
      host.get("/partials/events").body,   host.get("/app/" + evil_path).body};
  for (const auto& b : bodies) {
    EXPECT_FALSE(has(b, "<svg")) << b;
    EXPECT_FALSE(has(b, "<script>alert")) << b;
    EXPECT_FALSE(has(b, "<img src=x")) << b;
    EXPECT_FALSE(has(b, "<b>")) << b;
  }
  EXPECT_EQ(evil_path.find_first_of("\"<> "), std::string::npos) << evil_path;
  EXPECT_TRUE(has(bodies[1], "href=\"/app/" + evil_path + "\""));
  // In text, '"' becomes &#34;, '<' &lt;, '>' &gt;, and in the log line '\'' becomes &#39; and '&'
  // &amp;.
  EXPECT_TRUE(has(bodies[1], "x&#34;&gt;&lt;svg onload=alert(1)&gt;</a>"));
  EXPECT_TRUE(has(bodies[3], "&lt;script&gt;alert(&#39;log&#39;)&lt;/script&gt; &amp; &#34;q&#34;\n"));
  EXPECT_TRUE(has(bodies[5], "&lt;img src=x onerror=alert(2)&gt;"));
  EXPECT_TRUE(has(bodies[5], "href=\"/app/" + evil_path + "\""));
  EXPECT_TRUE(has(bodies[5], "hx-get=\"/partials/logpane/" + evil_path + "\""));
  // The hostile app's own page: found by its decoded name, with escaped
  // confirmation text and encoded action addresses.
  const std::string& page = bodies[6];
  EXPECT_TRUE(has(page, "<title>vyr · x&#34;&gt;&lt;svg onload=alert(1)&gt;</title>"));
  EXPECT_TRUE(has(page, "hx-post=\"/app/" + evil_path + "/restart\""));
  EXPECT_TRUE(has(page, "hx-confirm=\"Rolling restart of x&#34;&gt;&lt;svg onload=alert(1)&gt; — one slot"));
  // In the event feed address the name is query-escaped and not path-escaped.
  EXPECT_TRUE(has(page, "hx-get=\"/partials/events?app=" + http::queryEscape(evil) + "\""));
}

}  // namespace
