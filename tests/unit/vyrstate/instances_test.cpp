/*
 * Tests vyrstate's view of running instances. List reads one JSON state file per instance from
 * Paths::State, marks an instance alive when a directory named after its pid exists under
 * Paths::Proc, and skips files that do not decode as well as entries that are not regular files
 * ending in ".json". Apps and AppsWithStacks group the listed instances by app, taking stack names
 * from StackMembers, which reads "<stack>.members" files under Deployments/.status. The remaining
 * tests cover the App summaries (health, live count, oldest instance, restart total, addresses),
 * uptime and image-version formatting, and renderInstance with parseInstance, which write and read
 * the state-file format.
 */
#include "vyrstate/instances.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using vyrstate::App;
using vyrstate::Instance;

namespace {

// A host with a state directory full of good and bad files and a process
// table in which pids 111 and 222 run.
struct StateFixture {
  testsupport::TempDir tmp;
  vyrstate::Paths paths;

  // Directories 111 and 222 under the fake proc root make those pids count as running; "self" is a
  // non-numeric entry beside them.
  StateFixture() {
    paths.State = (tmp.path() / "state").string();
    paths.Proc = (tmp.path() / "proc").string();
    paths.Deployments = (tmp.path() / "deployments").string();
    fs::create_directories(tmp.path() / "proc" / "111");
    fs::create_directories(tmp.path() / "proc" / "222");
    fs::create_directories(tmp.path() / "proc" / "self");

    // web.2 is written before web.1 so the listing has to sort rather than keep directory order.
    state("web.2.json", R"({"app":"web","n":2,"pid":222,"started":100})");
    state("web.1.json", R"({"app":"web","n":1,"pid":111,"image":"/srv/web-1.4.2.img"})");
    // Keys in any case are accepted, and pid 333 has no proc entry, so api.1 will be listed but
    // not alive.
    state("api.1.json", R"({"APP":"api","N":1,"Pid":333,"Published_Addr":"api.example.org"})");
    // The exact key "app" wins over its case variants on either side, so the instance belongs to
    // "exact".
    state("exact.json", R"({"APP":"wrong","app":"exact","App":"wrong too"})");
    // Every member null, plus an unknown "extra", still decodes, to an instance that is zero apart
    // from App.
    state("nulls.json", R"({"app":"nul","n":null,"pid":null,"ip":null,"ports":null,
        "health_port":null,"published_port":null,"domains":null,"volumes":null,"extra":[1]})");
    // A file named just ".json" is still read and appears as dot.4.
    state(".json", R"({"app":"dot","n":4})");
    // Unusable files: each names an app that must not show up.
    state("empty-app.json", R"({"app":"","n":1})");
    state("no-app.json", R"({"n":1,"pid":111})");
    state("invalid.json", R"({"app":"invalid",)");
    state("trailing.json", R"({"app":"trailing"} {})");
    state("type.json", R"({"app":"type","n":"1"})");
    state("fraction.json", R"({"app":"fraction","n":1.5})");
    state("whole-fraction.json", R"({"app":"wholefraction","pid":111.0})");
    state("negative.json", R"({"app":"negative","n":-1})");
    state("port-range.json", R"({"app":"portrange","ports":{"http":65536}})");
    state("health-range.json", R"({"app":"healthrange","health_port":-1})");
    state("domains-type.json", R"({"app":"domainstype","domains":"a.org"})");
    // Names not ending in ".json" are skipped, including a file called just "json".
    state("web.3.txt", R"({"app":"txt","n":3})");
    state("json", R"({"app":"short","n":3})");
    // A directory called x.json is passed over, and the file inside it is never read.
    fs::create_directories(tmp.path() / "state" / "x.json");
    tmp.write("state/x.json/inner.json", R"({"app":"inner"})");
    // A FIFO must be passed over, not opened (that would block).
    ::mkfifo((tmp.path() / "state" / "pipe.json").c_str(), 0644);
  }

  // Writes text to the named file under the state directory.
  void state(const std::string& name, const std::string& text) const {
    tmp.write("state/" + name, text);
  }
};

std::vector<std::string> names(const std::vector<Instance>& list) {
  std::vector<std::string> out;
  // Name() is "<app>.<n>", which the expected lists below rely on.
  for (const auto& i : list) out.push_back(i.Name());
  return out;
}

TEST(List, ReadsGoodFilesSkipsBadOnesSorted) {
  StateFixture f;
  auto list = vyrstate::List(f.paths);
  ASSERT_TRUE(list) << list.error().message;
  // Sorted by app and then by slot; exact.0 and nul.0 show slot 0 for files that give no n.
  EXPECT_EQ(names(*list),
            (std::vector<std::string>{"api.1", "dot.4", "exact.0", "nul.0", "web.1", "web.2"}));
  ASSERT_EQ(list->size(), 6u);

  const Instance& api = (*list)[0];
  EXPECT_EQ(api.PID, 333);
  EXPECT_EQ(api.PublishedAddr, "api.example.org");
  EXPECT_FALSE(api.Alive);

  const Instance& nul = (*list)[3];
  // Null members leave every field at its default, and Alive stays false because pid 0 has no proc
  // entry.
  EXPECT_EQ(nul, (Instance{.App = "nul"}));

  const Instance& web1 = (*list)[4];
  EXPECT_EQ(web1.PID, 111);
  EXPECT_EQ(web1.Image, "/srv/web-1.4.2.img");
  EXPECT_TRUE(web1.Alive);
  EXPECT_TRUE((*list)[5].Alive);
  // dot.4 gave no pid, so it is not alive even though its slot is set.
  EXPECT_FALSE((*list)[1].Alive) << "pid 0";
}

TEST(List, MissingAndUnlistableStateDirectory) {
  testsupport::TempDir tmp;
  vyrstate::Paths paths;
  paths.State = (tmp.path() / "missing").string();
  // A missing state directory is not an error, only an empty list.
  auto list = vyrstate::List(paths);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(list->empty());

  tmp.write("file", "x");
  paths.State = (tmp.path() / "file").string();
  list = vyrstate::List(paths);
  ASSERT_FALSE(list);
  // A regular file where the state directory should be is an error, with the message "open <path>:
  // not a directory".
  EXPECT_EQ(list.error().message, "open " + paths.State + ": not a directory");
}

TEST(Apps, GroupsSortsAndSummarises) {
  StateFixture f;
  auto list = vyrstate::List(f.paths);
  ASSERT_TRUE(list);
  auto apps = vyrstate::Apps(*list);
  // The six instances fall into five apps, sorted by name.
  ASSERT_EQ(apps.size(), 5u);
  EXPECT_EQ(apps[0].Name, "api");
  // api's only instance is dead, so its health is "down".
  EXPECT_EQ(apps[0].Health(), "down");
  EXPECT_EQ(apps[0].PublishedAddr(), "api.example.org");
  const App& web = apps[4];
  EXPECT_EQ(web.Name, "web");
  // Without a stack map every app's Stack is empty.
  EXPECT_EQ(web.Stack, "");
  EXPECT_EQ(names(web.Instances), (std::vector<std::string>{"web.1", "web.2"}));
  EXPECT_EQ(web.Health(), "ok");
  EXPECT_EQ(web.Live(), 2);
  // web.1 gave no "started" (0) while web.2 started at 100, so web.1 is the oldest.
  EXPECT_EQ(web.Oldest().Name(), "web.1") << "Started 0 counts as the oldest";

  // Grouping keeps the input order within an app.
  std::vector<Instance> unordered = {
      {.App = "b", .N = 2}, {.App = "a", .N = 1}, {.App = "b", .N = 1}};
  // Apps are sorted by name, but instances keep their input order within an app, so b.2 stays
  // ahead of b.1.
  apps = vyrstate::Apps(unordered);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].Name, "a");
  EXPECT_EQ(names(apps[1].Instances), (std::vector<std::string>{"b.2", "b.1"}));
}

TEST(App, Health) {
  struct Case {
    std::vector<bool> alive;
    const char* health;
    int live;
  };
  // "ok" when every instance is alive, "degraded" when some are, "down" when none are, which
  // includes an app with no instances.
  const Case cases[] = {
      {{true, true, true}, "ok", 3},
      {{true, false, true}, "degraded", 2},
      {{false, false}, "down", 0},
      {{false}, "down", 0},
      {{}, "down", 0},
  };
  for (const auto& c : cases) {
    App app{.Name = "web"};
    for (bool a : c.alive) app.Instances.push_back({.App = "web", .Alive = a});
    EXPECT_EQ(app.Health(), c.health) << c.alive.size() << " instances, " << c.live << " alive";
    EXPECT_EQ(app.Live(), c.live);
  }
}

TEST(App, DerivedValues) {
  App app{.Name = "web",
          .Instances = {
              {.App = "web", .N = 1, .Started = 300, .Restarts = 4294967295u},
              {.App = "web", .N = 2, .Started = 100, .Restarts = 2, .PublishedAddr = "b.org",
               .Domains = {"b.org", "c.org"}},
              {.App = "web", .N = 3, .Started = 100, .PublishedAddr = "d.org", .Domains = {"d.org"},
               .Volumes = {"data"}},
          }};
  EXPECT_EQ(app.Oldest().N, 2u) << "first in slot order among equal starts";
  // 4294967295 + 2 + 0 wraps modulo 2^32 to 1.
  EXPECT_EQ(app.Restarts(), 1u) << "wraps as an unsigned 32-bit sum";
  // Both address and domains come from the first instance that has them, not a union: d.org from
  // the third instance never appears.
  EXPECT_EQ(app.PublishedAddr(), "b.org");
  EXPECT_EQ(app.Domains(), (std::vector<std::string>{"b.org", "c.org"}));
  // One instance with a volume is enough for HasVolumes.
  EXPECT_TRUE(app.HasVolumes());

  app.Instances.pop_back();
  app.Instances[1].PublishedAddr.clear();
  app.Instances[1].Domains.clear();
  // With the volume-bearing instance gone and the second one's address and domains cleared, no
  // instance supplies a value and the results are empty.
  EXPECT_FALSE(app.HasVolumes());
  EXPECT_EQ(app.PublishedAddr(), "");
  EXPECT_TRUE(app.Domains().empty());
}

TEST(Instance, UptimeLadder) {
  using std::chrono::seconds;
  const auto now = vyrstate::Clock::time_point(seconds(1'700'000'000));
  const std::int64_t t = 1'700'000'000;
  struct Case {
    std::int64_t started;
    const char* want;
  };
  // "-" when the start is unknown (0), now, or in the future; otherwise seconds up to 119s,
  // minutes up to 119m, hours up to 47h, then truncated days, so 100 hours is "4d" and a start at
  // 1 gives (t - 1) / 86400 = 19675 days.
  const Case cases[] = {
      {0, "-"},
      {t, "-"},
      {t + 60, "-"},
      {t - 1, "1s"},
      {t - 119, "119s"},
      {t - 120, "2m"},
      {t - 7199, "119m"},
      {t - 7200, "2h"},
      {t - (47 * 3600 + 59 * 60), "47h"},
      {t - 48 * 3600, "2d"},
      {t - 100 * 3600, "4d"},
      {1, "19675d"},
  };
  for (const auto& c : cases) {
    Instance i{.App = "web", .Started = c.started};
    EXPECT_EQ(i.UptimeShort(now), c.want) << "started " << c.started;
  }
}

TEST(Instance, UptimeTruncatesTowardsZero) {
  using namespace std::chrono;
  const auto now = vyrstate::Clock::time_point(seconds(1000) + milliseconds(900));
  struct Case {
    std::int64_t started;
    std::int64_t want;
  };
  // Uptime is now minus Started truncated toward zero: with now at 1000.9 s, a start at 999 gives
  // 1, 1001 gives 0 and 1002 gives -1, and a start of 0 gives 0.
  const Case cases[] = {
      {0, 0},       {1000, 0},   {999, 1},   {1001, 0},  {1002, -1},
      {INT64_MIN, INT64_MAX},  // saturates instead of overflowing
      {INT64_MAX, 1001 - INT64_MAX},
  };
  for (const auto& c : cases) {
    Instance i{.Started = c.started};
    EXPECT_EQ(i.Uptime(now).count(), c.want) << "started " << c.started;
  }
  // The real clock: a start a minute ago.
  Instance recent{.Started = system_clock::to_time_t(system_clock::now()) - 60};
  // Without an argument both calls use the real clock; below 120 s the short form is the seconds
  // count.
  EXPECT_GE(recent.Uptime().count(), 60);
  EXPECT_EQ(recent.UptimeShort(), std::to_string(recent.Uptime().count()) + "s");
}

TEST(Instance, ImageVersion) {
  struct Case {
    const char* app;
    const char* image;
    const char* want;
  };
  // Cases include: "web-1.4.2-linux-x64.img" gives "1.4.2"; "-linux-arm64-linux-x64" loses both
  // platform tags but "-linux-x64-linux-arm64" keeps "-linux-x64"; a name with no dash is returned
  // whole; a trailing dash leaves ""; the empty path gives "."; and "api-server-beta" gives "beta"
  // whether the app is "web" or "api-server".
  const Case cases[] = {
      {"web", "/srv/deploy/web-1.4.2-linux-x64.img", "1.4.2"},
      {"web", "/images/api-server-beta.img", "beta"},
      {"web", "/x/plain.img", "plain"},
      {"web", "web-linux-arm64.img", "web"},
      {"web", "/srv/web-2.0-linux-arm64.img", "2.0"},
      {"web", "/srv/web-2.0-linux-x64-linux-arm64.img", "2.0-linux-x64"},
      {"web", "/srv/web-2.0-linux-arm64-linux-x64.img", "2.0"},
      {"web", "/srv/web.img", "web"},
      {"web", "/srv/web-", ""},
      {"web", "/srv/-edge.img", "-edge"},
      {"web", "/srv/a-b-", ""},
      {"web", "/srv/releases/", "releases"},
      {"web", ".img", ""},
      {"web", "", "."},
      {"api-server", "/images/api-server-beta.img", "beta"},
  };
  for (const auto& c : cases) {
    Instance i{.App = c.app, .Image = c.image};
    EXPECT_EQ(i.ImageVersion(), c.want) << c.app << " " << c.image;
  }
}

TEST(AppsWithStacks, OrdersByStackThenName) {
  std::vector<Instance> instances = {{.App = "web"}, {.App = "api"}, {.App = "db"}, {.App = "z"}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> stack_of;
    std::vector<std::string> want;  // "name/stack"
  };
  // Apps with no stack come first, then by stack name and then by app name; a stack entry for an
  // app with no instances ("gone") adds nothing.
  const Case cases[] = {
      {"empty map", {}, {"api/", "db/", "web/", "z/"}},
      {"one stack", {{"db", "shop"}, {"web", "shop"}}, {"api/", "z/", "db/shop", "web/shop"}},
      {"two stacks and an absent app",
       {{"api", "blog"}, {"z", "a-stack"}, {"gone", "blog"}, {"web", "blog"}},
       {"db/", "z/a-stack", "api/blog", "web/blog"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& app : vyrstate::AppsWithStacks(instances, c.stack_of))
      got.push_back(app.Name + "/" + app.Stack);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(StackMembers, ReadsMembershipFiles) {
  testsupport::TempDir tmp;
  vyrstate::Paths paths;
  paths.Deployments = (tmp.path() / "deployments").string();
  // A missing deployments directory is an error.
  EXPECT_FALSE(vyrstate::StackMembers(paths)) << "missing directory";

  fs::create_directories(tmp.path() / "deployments" / ".status");
  // An existing but empty .status directory gives an empty map.
  auto empty = vyrstate::StackMembers(paths);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Each line names one app: white space and a carriage return around a name are trimmed and blank
  // lines are skipped.
  tmp.write("deployments/.status/shop.members", "web\n\n  worker \r\n\t\n");
  tmp.write("deployments/.status/blog.members", "web\ncms");
  tmp.write("deployments/.status/zoo.members", "cms\n");
  // Hidden files, files not ending in ".members" and a directory are ignored.
  tmp.write("deployments/.status/.hidden.members", "web\nsecret\n");
  tmp.write("deployments/.status/shop.status", "ok\nother\n");
  tmp.write("deployments/.status/dir.members/x", "nested\n");
  auto members = vyrstate::StackMembers(paths);
  ASSERT_TRUE(members);
  // web appears in blog and shop, and cms in blog and zoo; in both cases the stack whose name
  // sorts last is kept.
  EXPECT_EQ(*members, (std::map<std::string, std::string>{
                          {"web", "shop"}, {"worker", "shop"}, {"cms", "zoo"}}));
}

// Every field is filled except HealthPort and Volumes, so the rendering below also shows how unset
// values appear.
Instance sampleInstance() {
  return Instance{.App = "web",
                  .N = 2,
                  .PID = 4242,
                  .IP = "10.0.0.2",
                  .Ports = {{"http", 8080}, {"admin", 9000}},
                  .Image = "/srv/deploy/web-1.4.2.img",
                  .Started = 1700000000,
                  .Restarts = 3,
                  .PublishedPort = 443,
                  .PublishedAddr = "web.example.org",
                  .Domains = {"web.example.org"}};
}

TEST(RenderInstance, ExactBytes) {
  Instance inst = sampleInstance();
  inst.Alive = true;
  // One space of indent per level, members in a fixed order, map keys sorted, an unset health_port
  // and an empty volume list written as null, and no final newline.
  EXPECT_EQ(vyrstate::renderInstance(inst),
            "{\n"
            " \"app\": \"web\",\n"
            " \"n\": 2,\n"
            " \"pid\": 4242,\n"
            " \"ip\": \"10.0.0.2\",\n"
            " \"ports\": {\n"
            "  \"admin\": 9000,\n"
            "  \"http\": 8080\n"
            " },\n"
            " \"image\": \"/srv/deploy/web-1.4.2.img\",\n"
            " \"started\": 1700000000,\n"
            " \"restarts\": 3,\n"
            " \"health_port\": null,\n"
            " \"published_port\": 443,\n"
            " \"published_addr\": \"web.example.org\",\n"
            " \"domains\": [\n"
            "  \"web.example.org\"\n"
            " ],\n"
            " \"volumes\": null\n"
            "}");
  // A health_port set to 0 is written as 0, not null, so an explicit zero stays apart from an
  // unset port, and a negative pid is written signed.
  EXPECT_EQ(vyrstate::renderInstance(Instance{.App = "x", .PID = -1, .HealthPort = 0}),
            "{\n \"app\": \"x\",\n \"n\": 0,\n \"pid\": -1,\n \"ip\": \"\",\n \"ports\": null,\n"
            " \"image\": \"\",\n \"started\": 0,\n \"restarts\": 0,\n \"health_port\": 0,\n"
            " \"published_port\": null,\n \"published_addr\": \"\",\n \"domains\": null,\n"
            " \"volumes\": null\n}");
}

TEST(RenderInstance, RoundTrip) {
  Instance full = sampleInstance();
  full.HealthPort = 65535;
  full.Volumes = {"data", "cache"};
  full.PID = INT64_MIN;
  full.Started = INT64_MAX;
  full.N = 4294967295u;
  // Extreme values and a bare instance must both survive a render and parse unchanged.
  for (const Instance& inst : {full, Instance{.App = "min"}}) {
    auto back = vyrstate::parseInstance(vyrstate::renderInstance(inst));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, inst) << inst.App;
  }
  // Written by the list reader too.
  StateFixture f;
  fs::remove_all(f.paths.State);
  fs::create_directories(f.paths.State);
  Instance alive = sampleInstance();
  alive.PID = 111;
  // A state file written by renderInstance must be read back by List into the same instance.
  f.state("web.2.json", vyrstate::renderInstance(alive));
  auto list = vyrstate::List(f.paths);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // Alive is not part of the file; List sets it because pid 111 has a proc entry.
  alive.Alive = true;
  EXPECT_EQ(list->front(), alive);
}

TEST(ParseInstance, Errors) {
  // Refused: an empty app, a top-level null, restarts over 32 bits, an exponent for a port, and a
  // volume list with a number in it.
  EXPECT_FALSE(vyrstate::parseInstance(R"({"app":""})"));
  EXPECT_FALSE(vyrstate::parseInstance("null"));
  EXPECT_FALSE(vyrstate::parseInstance(R"({"app":"x","restarts":4294967296})"));
  EXPECT_FALSE(vyrstate::parseInstance(R"({"app":"x","published_port":1e2})"));
  EXPECT_FALSE(vyrstate::parseInstance(R"({"app":"x","volumes":[null,2]})"));
  auto err = vyrstate::parseInstance(R"({"app":"x","n":-1})");
  ASSERT_FALSE(err);
  // The error names the offending key in quotes.
  EXPECT_NE(err.error().message.find("\"n\""), std::string::npos) << err.error().message;
}

}  // namespace
