// The instance actions over HTTP: each writes one control request file into
// the app's control directory (checked on disk, modes included) and answers
// with the live block; unknown apps, bad parameters and a read-only apps
// directory write nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/host_server.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::HostServer;
using vyrstate::Instance;

bool has(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// A missing directory yields an empty set, so "nothing written" also holds when the control
// directory was never created.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Keeps the permission and special bits, to compare with octal values like 0644; a failed stat is
// reported as a test failure and yields 0.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

Instance instance(std::string app, std::uint32_t n, std::int64_t pid) {
  Instance i;
  i.App = std::move(app);
  i.N = n;
  i.PID = pid;
  return i;
}

class ControlActions : public ::testing::Test {
 protected:
  // A fixed umask of 022 makes the expected modes 0644 for request files and 0755 for the control
  // directory, whatever the runner's umask; web gets instances 1 and 2.
  void SetUp() override {
    old_umask_ = ::umask(022);
    host_.writeInstance(instance("web", 1, 4001));
    host_.writeInstance(instance("web", 2, 4002));
  }
  void TearDown() override { ::umask(old_umask_); }

  fs::path control(const std::string& app = "web") const { return host_.root() / "apps" / app / "control"; }

  // The answer must be the live block of web, whatever was written.
  void expectLiveBlock(const testsupport::HttpResponse& res, const std::string& what) {
    EXPECT_EQ(res.status, 200) << what;
    // The scale-to-3 button shows that web's block was rendered; the missing doctype shows that it
    // is a fragment, not a whole page.
    EXPECT_TRUE(has(res.body, "hx-post=\"/app/web/scale?to=3\"")) << what;
    EXPECT_FALSE(has(res.body, "<!DOCTYPE")) << what;
  }

  HostServer host_;
  mode_t old_umask_ = 0;
};

TEST_F(ControlActions, ScaleWritesValidCountsAsSent) {
  struct Case {
    const char* query;
    std::optional<std::string> written;
  } cases[] = {
      {"to=0", std::nullopt},    {"to=1", "1"},          {"to=100", "100"},
      {"to=101", std::nullopt},  {"to=%2B7", "+7"},      {"to=05", "05"},
      {"to=-3", std::nullopt},   {"to=abc", std::nullopt}, {"to=", std::nullopt},
      {"to=1.5", std::nullopt},  {"", std::nullopt},     {"to=3&to=5", "3"},
      {"to=99999999999999999999", std::nullopt},
  };
  // Accepted counts run from 1 to 100 and are written as sent, so "+7" and "05" stay as they are;
  // the first of repeated parameters wins; zero, 101, minus signs, fractions, empty values and
  // overflowing values write nothing.
  for (const auto& c : cases) {
    // Clears the previous case's file, so each check sees only its own case's write.
    fs::remove(control() / "scale");
    auto res = host_.post(std::string("/app/web/scale") + (*c.query ? "?" : "") + c.query);
    expectLiveBlock(res, c.query);
    if (c.written) {
      EXPECT_EQ(entries(control()), std::set<std::string>{"scale"}) << c.query;
      EXPECT_EQ(testsupport::readFile(control() / "scale"), *c.written) << c.query;
      EXPECT_EQ(modeOf(control() / "scale"), 0644u) << c.query;
    } else {
      EXPECT_TRUE(entries(control()).empty()) << c.query;
    }
  }
  // The control directory is created by the first accepted write, with mode 0755 under the fixed
  // umask.
  EXPECT_EQ(modeOf(control()), 0755u);
}

TEST_F(ControlActions, ParametersComeFromTheQueryOnly) {
  // The parameter sent in a form body must be ignored: with no query, neither scale nor restore
  // writes anything, yet both still answer with the live block.
  auto res = testsupport::request(host_.port(), "POST", "/app/web/scale",
                                  {{"Cookie", host_.cookie()},
                                   {"Content-Type", "application/x-www-form-urlencoded"}},
                                  "to=3");
  expectLiveBlock(res, "body");
  EXPECT_TRUE(entries(control()).empty());
  res = testsupport::request(host_.port(), "POST", "/app/web/restore",
                             {{"Cookie", host_.cookie()},
                              {"Content-Type", "application/x-www-form-urlencoded"}},
                             "name=snap-1");
  expectLiveBlock(res, "restore body");
  EXPECT_TRUE(entries(control()).empty());
}

TEST_F(ControlActions, RestartAndSnapshotWriteEmptyRequests) {
  expectLiveBlock(host_.post("/app/web/restart"), "restart");
  expectLiveBlock(host_.post("/app/web/snapshot?ignored=1"), "snapshot");
  // Each action leaves exactly one empty file, named after the action, even with an extra query
  // parameter.
  EXPECT_EQ(entries(control()), (std::set<std::string>{"restart", "snapshot"}));
  for (const char* name : {"restart", "snapshot"}) {
    EXPECT_EQ(fs::file_size(control() / name), 0u) << name;
    EXPECT_EQ(modeOf(control() / name), 0644u) << name;
  }
}

TEST_F(ControlActions, RestoreRefusesPathCharacters) {
  struct Case {
    const char* query;
    std::optional<std::string> written;
  } cases[] = {
      {"name=snap-1", "snap-1"},
      {"name=2025-01-03%2009%3A00", "2025-01-03 09:00"},
      {"name=a%2Fb", std::nullopt},
      {"name=a%5Cb", std::nullopt},
      {"name=..%2F..%2Fetc", std::nullopt},
      {"name=a%00b", std::nullopt},
      {"name=", std::nullopt},
      {"", std::nullopt},
  };
  // Names are percent-decoded before they are checked: "%20" and "%3A" become a space and a colon
  // and are written, while a decoded slash, backslash or NUL, as in a "../" path, is refused like
  // an empty name.
  for (const auto& c : cases) {
    fs::remove(control() / "restore");
    auto res = host_.post(std::string("/app/web/restore") + (*c.query ? "?" : "") + c.query);
    expectLiveBlock(res, c.query);
    if (c.written) {
      EXPECT_EQ(entries(control()), std::set<std::string>{"restore"}) << c.query;
      EXPECT_EQ(testsupport::readFile(control() / "restore"), *c.written) << c.query;
      EXPECT_EQ(modeOf(control() / "restore"), 0644u) << c.query;
    } else {
      EXPECT_TRUE(entries(control()).empty()) << c.query;
    }
  }
}

TEST_F(ControlActions, UnknownAppsAre404AndNothingIsWritten) {
  // A control directory alone does not make an app: only state files do.
  fs::create_directories(control("ghost"));
  host_.write("logs/ghost.1.log", "boo\n");
  for (const char* target : {"/app/ghost/scale?to=3", "/app/ghost/restart", "/app/ghost/snapshot",
                             "/app/ghost/restore?name=snap-1", "/app/Web/scale?to=3"}) {
    // App names match case-sensitively, so "Web" is unknown even though "web" exists.
    auto res = host_.post(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found\n") << target;
  }
  EXPECT_TRUE(entries(control("ghost")).empty());
  EXPECT_FALSE(fs::exists(control("Web")));
  EXPECT_FALSE(fs::exists(control()));
}

TEST_F(ControlActions, WithoutASessionNothingIsWritten) {
  for (const char* target : {"/app/web/scale?to=3", "/app/web/restart", "/app/web/snapshot",
                             "/app/web/restore?name=snap-1"}) {
    // Sent without the session cookie, so each action redirects to the login page before anything
    // is written.
    auto res = testsupport::request(host_.port(), "POST", target);
    EXPECT_EQ(res.status, 303) << target;
    EXPECT_EQ(res.header("location"), "/login") << target;
  }
  EXPECT_FALSE(fs::exists(control()));
}

TEST_F(ControlActions, LastResultShowsInTheLiveBlock) {
  // A last-result file is rendered as "command: ok (detail)" in the faded style, or as "command:
  // failed (detail)" in red.
  host_.write("apps/web/control/last-result",
              R"({"command":"restart","ok":true,"detail":"rolled 2 slots","ts":5})");
  EXPECT_TRUE(has(host_.get("/partials/app/web").body,
                  "<span class=\"ml-3 text-fade\">restart: ok (rolled 2 slots)</span>"));
  host_.write("apps/web/control/last-result", R"({"command":"scale","ok":false,"detail":"bad count"})");
  EXPECT_TRUE(has(host_.post("/app/web/scale?to=3").body,
                  "<span class=\"ml-3 text-red-500\">scale: failed (bad count)</span>"));
  // A truncated record must not break the page; the result line is just left out.
  host_.write("apps/web/control/last-result", R"({"command":"sca)");
  auto res = host_.get("/partials/app/web");
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(has(res.body, "scale: "));
}

TEST_F(ControlActions, SnapshotsListNewestFirstWithRestoreButtons) {
  host_.write("apps/web/snapshots/a.json",
              R"({"name":"snap-a","bytes":1023,"app":"web","slot":1,"taken":"2025-01-02 10:00","volumes":{"data":"/v/a"}})");
  host_.write("apps/web/snapshots/b.json",
              R"({"name":"snap b&c","bytes":1073741824,"slot":2,"taken":"2025-01-03 09:00","volumes":{"uploads":"u","data":"d"}})");
  // These must all be left out: a hidden name, an upper-case extension, a trailing ".bak", and
  // e.json, which is then overwritten with an empty name so that its decoding fails.
  for (const char* skipped : {".hidden.json", "b.JSON", "c.json.bak", "e.json"})
    host_.write(std::string("apps/web/snapshots/") + skipped,
                R"({"name":"skipped","bytes":1,"taken":"2030-01-01"})");
  host_.write("apps/web/snapshots/e.json", R"({"name":"","taken":"2030-01-01"})");
  // A directory with a record's name is skipped because of its type.
  fs::create_directories(host_.root() / "apps/web/snapshots/d.json");

  auto b = host_.get("/partials/app/web").body;
  const std::vector<std::string_view> parts = {
      ">snapshots</span>",
      "hx-post=\"/app/web/snapshot\"",
      "hx-confirm=\"Snapshot web's volumes now? The app is held still for the copy (seconds).\">take snapshot",
      "volume backups you can roll back onto",
      "2025-01-03 09:00", "1.00 GiB", "slot 2", "data uploads ",
      "hx-post=\"/app/web/restore?name=snap+b%26c\"",
      "hx-confirm=\"Restore web.2 to this snapshot? The slot rolls; what it wrote since is replaced (the previous volume is kept).\">restore",
      "2025-01-02 10:00", "1023 B", "slot 1", "data ",
      "hx-post=\"/app/web/restore?name=snap-a\"",
  };
  // Each part is searched for after the previous one, which checks the order: b's details before
  // a's, volume names sorted, and "snap b&c" query-encoded as "snap+b%26c".
  std::size_t pos = 0;
  for (auto p : parts) {
    auto found = b.find(p, pos);
    ASSERT_NE(found, std::string::npos) << p;
    pos = found + p.size();
  }
  EXPECT_FALSE(has(b, "skipped"));
  EXPECT_FALSE(has(b, "none yet"));

  // The restore button's address carries the name back unchanged.
  host_.post("/app/web/restore?name=snap+b%26c");
  // The server decodes "+" to a space and "%26" to "&", so the written request matches the
  // record's name.
  EXPECT_EQ(testsupport::readFile(control() / "restore"), "snap b&c");
}

TEST_F(ControlActions, VolumesWithoutSnapshotsInviteTheFirst) {
  // A volume without any snapshots still shows the section, with an invitation in place of a list.
  auto with_volume = instance("db", 1, 4100);
  with_volume.Volumes = {"data"};
  host_.writeInstance(with_volume);
  auto b = host_.get("/partials/app/db").body;
  EXPECT_TRUE(has(b, ">snapshots</span>"));
  EXPECT_TRUE(has(b, "none yet — take one before you need it"));
}

// Runs the dashboard's request handling in a child process without root's
// powers (as nobody), so that directory permissions bind even when the tests
// run as root. Returns the answers' bodies, then what the child logged.
struct ChildRun {
  std::vector<std::string> bodies;
  std::string log;
  // True only when the child exited with status 0; 2 means that dropping privileges failed, and 3
  // a short write.
  bool ok = false;
};

// Reads to end of file or error, then closes fd; end of file arrives once the child exits and
// every write end is closed.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

ChildRun runAsNobody(HostServer& host, const std::vector<std::pair<std::string, std::string>>& requests) {
  constexpr std::string_view kSeparator = "\n=====\n";
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  // The handler is taken before fork, so the child serves the requests in-process, without a
  // network, from the same server state.
  auto service = host.srv().handler();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::close(err[0]);
    ::dup2(err[1], 2);
    // setgid must come before setuid, because once root is given up the group can no longer be
    // changed; a non-root runner keeps its own rights.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    for (const auto& [method, target] : requests) {
      http::Request req = http::newRequest(method, target);
      req.headers.emplace("Cookie", host.cookie());
      req.remote_addr = "127.0.0.1:9";
      http::Response res;
      service(res, req);
      // Each answer ends in the separator, so the parent can split the stream into one piece per
      // request.
      std::string chunk = std::to_string(res.status) + " " + res.body + std::string(kSeparator);
      if (::write(out[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildRun run;
  std::string all = readAll(out[0]);
  run.log = readAll(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Only text followed by a separator becomes a body, so output cut off after a failed write adds
  // no partial entry.
  for (std::size_t pos = 0, next; (next = all.find(kSeparator, pos)) != std::string::npos;
       pos = next + kSeparator.size())
    run.bodies.push_back(all.substr(pos, next - pos));
  return run;
}

TEST_F(ControlActions, ReadOnlyAppsDirectoryIsObserveOnly) {
  // web's slot 1 gets a volume and a 2048-byte snapshot so that the snapshot section renders; api
  // gets a control directory that will be read-only.
  auto web1 = instance("web", 1, 4001);
  web1.Volumes = {"data"};
  host_.writeInstance(web1);
  host_.writeInstance(instance("api", 1, 4200));
  host_.write("apps/web/snapshots/a.json",
              R"({"name":"snap-a","bytes":2048,"slot":1,"taken":"2025-01-02 10:00","volumes":{"data":"d"}})");
  fs::create_directories(control("api"));
  // nobody may read the host tree and the account, but write nothing in apps.
  for (const auto& dir : {host_.root(), HostServer::accountDir(), HostServer::accountDir() / "data"})
    fs::permissions(dir, fs::perms(0755));
  // Without write permission on apps, both app directories and api's control directory, every
  // write the child attempts there fails.
  for (const auto& dir : {control("api"), host_.root() / "apps/web", host_.root() / "apps/api",
                          host_.root() / "apps"})
    fs::permissions(dir, fs::perms(0555));

  auto run = runAsNobody(host_, {{"GET", "/partials/app/web"},
                                 {"POST", "/app/web/scale?to=3"},
                                 {"POST", "/app/web/restore?name=snap-a"},
                                 {"GET", "/app/api"}});
  // Permissions are restored before any ASSERT can return early, so the tree can still be cleaned
  // up; the account directories go back to 0700.
  for (const auto& dir : {host_.root() / "apps", host_.root() / "apps/web", host_.root() / "apps/api",
                          control("api")})
    fs::permissions(dir, fs::perms(0755));
  for (const auto& dir : {HostServer::accountDir() / "data", HostServer::accountDir()})
    fs::permissions(dir, fs::perms(0700));
  ASSERT_TRUE(run.ok) << run.log;
  ASSERT_EQ(run.bodies.size(), 4u) << run.log;

  // The partial block, scale and restore answers must each show the observe-only note and the
  // snapshot list, and no control buttons or terminal link.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& b = run.bodies[i];
    EXPECT_TRUE(b.starts_with("200 ")) << i << b.substr(0, 80);
    EXPECT_TRUE(has(b, "observe-only — the apps dir grant is read-only; commands need it writable")) << i;
    EXPECT_FALSE(has(b, "/scale?to=")) << i;
    EXPECT_FALSE(has(b, "/partials/termpane/")) << i;
    EXPECT_FALSE(has(b, ">take snapshot")) << i;
    EXPECT_FALSE(has(b, ">restore</button>")) << i;
    EXPECT_TRUE(has(b, "2025-01-02 10:00")) << i << ": the snapshot list still shows";
    EXPECT_TRUE(has(b, "2 KiB")) << i;
  }
  EXPECT_TRUE(has(run.bodies[3], "observe-only"));
  // Each refused write is logged with the action and the app name.
  EXPECT_TRUE(has(run.log, "scale web: ")) << run.log;
  EXPECT_TRUE(has(run.log, "restore web: ")) << run.log;
  EXPECT_FALSE(fs::exists(control("web")));
  EXPECT_TRUE(entries(control("api")).empty()) << "no .probe left behind";
}

}  // namespace
