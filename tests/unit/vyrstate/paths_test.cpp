/*
 * Tests how vyrstate picks the directories for state, logs, apps and the rest. Each case builds a
 * throwaway host tree with Host and stamps entries through setMtime. It then feeds Resolve an
 * environment through a getenv lambda and compares the Paths it returns with the grant, system or
 * user layout that Host spells out itself. Smaller tests fix the constant layouts, newestState's
 * pick of the newest ".json" entry, dirExists, and grantMounted's device check below a grant root.
 */
#include "vyrstate/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using vyrstate::Paths;

namespace {

// Sets the entry's own modification time (a symbolic link's, not its target's).
void setMtime(const fs::path& p, long seconds) {
  // utimensat takes the access time first and the modification time second, and both get the same
  // whole seconds. AT_SYMLINK_NOFOLLOW stamps a link itself, which the symbolic-link cases in
  // NewestState rely on.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A host in a temp tree: "sys" is the system root, "vyr/host" the grant
// root, "xdg" and "home" the user's directories.
struct Host {
  testsupport::TempDir tmp;
  // Members are initialised in declaration order, so t must come after tmp and the two roots after
  // t; moving them up would build the roots from an empty string.
  std::string t = tmp.path().string();
  std::string grant_root = t + "/vyr/host";
  std::string system_root = t + "/sys";

  // Creates `rel` (a directory when it ends in "/") with modification time
  // `mtime` when non-zero.
  void make(const std::string& rel, long mtime = 0) {
    fs::path full = tmp.path() / rel;
    if (rel.ends_with("/")) {
      fs::create_directories(full);
    } else {
      tmp.write(rel, "{}");
    }
    // Zero means "keep the creation time", so make cannot stamp an entry at the epoch; NewestState
    // calls setMtime directly for that.
    if (mtime != 0) setMtime(full, mtime);
  }

  // vars is captured by value so the lambda outlives the argument map. A name that is not in the
  // map reads as an empty string, exactly like a variable set to "". The uid defaults to a
  // non-root user.
  vyrstate::Env env(std::map<std::string, std::string> vars, uid_t uid = 1000) const {
    vyrstate::Env e;
    e.getenv = [vars](const char* name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    e.uid = uid;
    e.grant_root = grant_root;
    e.system_root = system_root;
    return e;
  }

  // The seven paths follow the same field order as the expected values in
  // FixedLayoutsOnTheRealRoot: state, logs, apps, deployments, cgroup, proc, config.
  Paths grant() const {
    std::string g = grant_root;
    return {g + "/run/state", g + "/run/logs", g + "/apps", g + "/deployments",
            g + "/cgroup",    g + "/proc",     g + "/config"};
  }
  Paths system() const {
    std::string s = system_root;
    return {s + "/run/vyr/state",        s + "/run/vyr/logs",  s + "/var/lib/vyr/apps",
            s + "/var/lib/vyr/deployments", s + "/sys/fs/cgroup", s + "/proc",
            s + "/var/lib/vyr/config"};
  }
  // The user layout for XDG_RUNTIME_DIR = <t>/xdg and HOME = <t>/home.
  Paths user() const {
    // Only state and logs move to the runtime directory and only apps, deployments and config to
    // the home directory; cgroup and proc stay under the system root.
    return {t + "/xdg/vyr/state",
            t + "/xdg/vyr/logs",
            t + "/home/.local/share/vyr/apps",
            t + "/home/.local/share/vyr/deployments",
            system_root + "/sys/fs/cgroup",
            system_root + "/proc",
            t + "/home/.local/share/vyr/config"};
  }
  std::map<std::string, std::string> userVars() const {
    return {{"XDG_RUNTIME_DIR", t + "/xdg"}, {"HOME", t + "/home"}};
  }
};

TEST(Resolve, FixedLayoutsOnTheRealRoot) {
  EXPECT_EQ(vyrstate::grantLayout(vyrstate::kGrantRoot),
            (Paths{"/vyr/host/run/state", "/vyr/host/run/logs", "/vyr/host/apps",
                   "/vyr/host/deployments", "/vyr/host/cgroup", "/vyr/host/proc",
                   "/vyr/host/config"}));
  // An empty system root yields the absolute system paths, so every layout is a plain prefix
  // joined to fixed suffixes.
  EXPECT_EQ(vyrstate::systemLayout(""),
            (Paths{"/run/vyr/state", "/run/vyr/logs", "/var/lib/vyr/apps",
                   "/var/lib/vyr/deployments", "/sys/fs/cgroup", "/proc",
                   "/var/lib/vyr/config"}));

  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    uid_t uid;
    Paths want;
  };
  // The first case shows that a trailing slash on XDG_RUNTIME_DIR or HOME is not doubled. The
  // others show that an empty or missing runtime dir falls back to "/tmp/vyr-<uid>", and that a
  // missing HOME leaves the home-based paths relative.
  const Case cases[] = {
      {"xdg and home",
       {{"XDG_RUNTIME_DIR", "/run/user/1000/"}, {"HOME", "/home/ann/"}},
       1000,
       {"/run/user/1000/vyr/state", "/run/user/1000/vyr/logs", "/home/ann/.local/share/vyr/apps",
        "/home/ann/.local/share/vyr/deployments", "/sys/fs/cgroup", "/proc",
        "/home/ann/.local/share/vyr/config"}},
      {"no xdg, root user, no home",
       {{"XDG_RUNTIME_DIR", ""}},
       0,
       {"/tmp/vyr-0/state", "/tmp/vyr-0/logs", ".local/share/vyr/apps",
        ".local/share/vyr/deployments", "/sys/fs/cgroup", "/proc", ".local/share/vyr/config"}},
      {"no xdg, uid 1000",
       {{"HOME", "/root"}},
       1000,
       {"/tmp/vyr-1000/state", "/tmp/vyr-1000/logs", "/root/.local/share/vyr/apps",
        "/root/.local/share/vyr/deployments", "/sys/fs/cgroup", "/proc",
        "/root/.local/share/vyr/config"}},
  };
  for (const auto& c : cases) {
    vyrstate::Env env;
    env.getenv = [&c](const char* name) {
      auto it = c.vars.find(name);
      return it == c.vars.end() ? std::string() : it->second;
    };
    env.uid = c.uid;
    EXPECT_EQ(vyrstate::userLayout(env), c.want) << c.name;
  }
}

TEST(Resolve, ChoosesTheLayoutInUse) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, long>> files;  // relative path, mtime (0: now)
    std::string state_dir;                            // VYR_STATE_DIR
    char want;  // 'g' grant, 's' system, 'u' user, 'v' system with VYR_STATE_DIR
  };
  // The order these cases fix: an existing grant state dir beats everything, then VYR_STATE_DIR,
  // then the newer state files. A tie or no state files anywhere goes to user, unless only the
  // system state dir exists. Any entry ending in ".json", a directory or a bare ".json" included,
  // counts as a state file; ".jsonx" does not.
  const Case cases[] = {
      {"nothing anywhere", {}, "", 'u'},
      {"grant wins over the variable", {{"vyr/host/run/state/", 0}}, "/srv/state", 'g'},
      {"grant root without state dir", {{"vyr/host/run/", 0}}, "", 'u'},
      {"variable wins over newer system files",
       {{"sys/run/vyr/state/a.json", 2000}, {"xdg/vyr/state/", 0}},
       "/srv/vyr/run/state/",
       'v'},
      {"only system dir, no state files", {{"sys/run/vyr/state/", 0}}, "", 's'},
      {"only system dir, a.jsonx is no state file",
       {{"sys/run/vyr/state/a.jsonx", 2000}},
       "",
       's'},
      {"both dirs, no state files", {{"sys/run/vyr/state/", 0}, {"xdg/vyr/state/", 0}}, "", 'u'},
      {"system newer",
       {{"sys/run/vyr/state/a.json", 2000}, {"xdg/vyr/state/b.json", 1000}},
       "",
       's'},
      {"user newer",
       {{"sys/run/vyr/state/a.json", 1000}, {"xdg/vyr/state/b.json", 2000}},
       "",
       'u'},
      {"same newest time",
       {{"sys/run/vyr/state/a.json", 1500}, {"xdg/vyr/state/b.json", 1500}},
       "",
       'u'},
      {"a file named .json counts",
       {{"sys/run/vyr/state/.json", 2000}, {"xdg/vyr/state/b.json", 1000}},
       "",
       's'},
      {"a.jsonx does not count",
       {{"sys/run/vyr/state/a.jsonx", 2000}, {"xdg/vyr/state/b.json", 1000}},
       "",
       'u'},
      {"a directory named x.json counts",
       {{"sys/run/vyr/state/x.json/", 2000}, {"xdg/vyr/state/b.json", 1000}},
       "",
       's'},
      {"system files, user dir empty",
       {{"sys/run/vyr/state/a.json", 1000}, {"xdg/vyr/state/", 0}},
       "",
       's'},
  };
  for (const auto& c : cases) {
    Host h;
    for (const auto& [rel, mtime] : c.files) h.make(rel, mtime);
    auto vars = h.userVars();
    // An empty state_dir leaves the variable unset rather than set to "".
    if (!c.state_dir.empty()) vars["VYR_STATE_DIR"] = c.state_dir;
    Paths want;
    switch (c.want) {
      case 'g': want = h.grant(); break;
      case 's': want = h.system(); break;
      case 'u': want = h.user(); break;
      // With the variable, State is taken verbatim, trailing slash included, while Logs is its
      // sibling "logs": "/srv/vyr/run/state/" gives "/srv/vyr/run/logs". Everything else stays on
      // the system layout.
      case 'v':
        want = h.system();
        want.State = c.state_dir;
        want.Logs = "/srv/vyr/run/logs";
        break;
    }
    EXPECT_EQ(vyrstate::Resolve(h.env(vars)), want) << c.name;
  }
}

// The Host tree here is empty, so no grant state dir exists and the variable decides. Logs
// replaces the last component of the lexically normalised value with "logs", e.g.
// "/srv//x/../run/state" → "/srv/run/logs". A relative value gives a relative result.
TEST(Resolve, StateDirVariable) {
  Host h;
  struct Case {
    const char* value;
    const char* state;
    const char* logs;
  };
  const Case cases[] = {
      {"/srv/vyr/run/state/", "/srv/vyr/run/state/", "/srv/vyr/run/logs"},
      {"state", "state", "logs"},
      {"/srv//x/../run/state", "/srv//x/../run/state", "/srv/run/logs"},
      {"/state", "/state", "/logs"},
  };
  for (const auto& c : cases) {
    Paths p = vyrstate::Resolve(h.env({{"VYR_STATE_DIR", c.value}}));
    EXPECT_EQ(p.State, c.state) << c.value;
    EXPECT_EQ(p.Logs, c.logs) << c.value;
    EXPECT_EQ(p.Apps, h.system_root + "/var/lib/vyr/apps") << c.value;
    EXPECT_EQ(p.Proc, h.system_root + "/proc") << c.value;
  }
}

TEST(Resolve, EmptyRuntimeDirForRoot) {
  Host h;
  // uid 0 with both variables empty gives "/tmp/vyr-0" and a relative apps path, even though the
  // system root is passed in.
  Paths p = vyrstate::Resolve(h.env({{"XDG_RUNTIME_DIR", ""}, {"HOME", ""}}, 0));
  EXPECT_EQ(p.State, "/tmp/vyr-0/state");
  EXPECT_EQ(p.Logs, "/tmp/vyr-0/logs");
  EXPECT_EQ(p.Apps, ".local/share/vyr/apps");
}

// newestState returns an optional time, empty for a missing directory and for one holding no
// ".json" entry.
TEST(NewestState, TimesOfJsonEntries) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp.path() / "state";
  EXPECT_FALSE(vyrstate::newestState(dir.string())) << "missing directory";
  fs::create_directories(dir);
  EXPECT_FALSE(vyrstate::newestState(dir.string())) << "empty directory";

  tmp.write("state/a.json", "{}");
  setMtime(dir / "a.json", 1000);
  tmp.write("state/b.txt", "x");
  setMtime(dir / "b.txt", 5000);
  tmp.write("state/.json", "x");
  setMtime(dir / ".json", 900);
  // A symbolic link counts with its own time, not its target's; a dangling
  // one too.
  tmp.write("target", "x");
  setMtime(tmp.path() / "target", 9000);
  fs::create_symlink(tmp.path() / "target", dir / "link.json");
  setMtime(dir / "link.json", 1500);
  fs::create_symlink(tmp.path() / "missing", dir / "dangling.json");
  setMtime(dir / "dangling.json", 1200);

  // b.txt at 5000 and the link target at 9000 are ignored. ".json" (900), the dangling link (1200)
  // and link.json (1500) all count with their own times, so 1500 wins.
  auto newest = vyrstate::newestState(dir.string());
  ASSERT_TRUE(newest);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*newest), 1500);

  // Even a state file stamped at the epoch is newer than none.
  fs::path other = tmp.path() / "other";
  fs::create_directories(other);
  tmp.write("other/x.json", "{}");
  setMtime(other / "x.json", 0);
  // An engaged optional compares greater than an empty one, which is how an epoch-stamped file
  // still beats "none".
  EXPECT_GT(vyrstate::newestState(other.string()), vyrstate::newestState(dir.string() + "/none"));
}

// A symbolic link to a directory counts as a directory; a plain file, a missing path and "" do
// not.
TEST(DirExists, OnlyDirectories) {
  testsupport::TempDir tmp;
  tmp.write("file", "x");
  fs::create_directories(tmp.path() / "dir");
  fs::create_symlink(tmp.path() / "dir", tmp.path() / "link");
  EXPECT_TRUE(vyrstate::dirExists((tmp.path() / "dir").string()));
  EXPECT_TRUE(vyrstate::dirExists((tmp.path() / "link").string()));
  EXPECT_FALSE(vyrstate::dirExists((tmp.path() / "file").string()));
  EXPECT_FALSE(vyrstate::dirExists((tmp.path() / "missing").string()));
  EXPECT_FALSE(vyrstate::dirExists(""));
}

// A path outside the grant root, or the grant root itself, reports true without any check. A path
// below the root that cannot be read reports false.
TEST(GrantMounted, OnlyDirectoriesBelowTheGrantRootAreTested) {
  // Paths outside the default grant root (which does not exist here).
  EXPECT_TRUE(vyrstate::grantMounted("/vyr/hostess/x"));
  EXPECT_TRUE(vyrstate::grantMounted("/vyr/host"));
  EXPECT_TRUE(vyrstate::grantMounted("/var/lib/vyr/apps"));
  EXPECT_FALSE(vyrstate::grantMounted("/vyr/host/apps"));  // missing

  testsupport::TempDir tmp;
  const std::string root = (tmp.path() / "host").string();
  fs::create_directories(tmp.path() / "host" / "apps");
  fs::create_directories(tmp.path() / "hostess" / "x");
  // /proc is another file system than the temp dir; the link stands in for
  // a mount point (the status follows it).
  struct stat tmp_st{}, proc_st{};
  ASSERT_EQ(::stat(tmp.path().c_str(), &tmp_st), 0);
  ASSERT_EQ(::stat("/proc", &proc_st), 0);
  // The device comparison only means something if /proc sits on another file system than the temp
  // dir, so the test stops otherwise.
  ASSERT_NE(tmp_st.st_dev, proc_st.st_dev) << "needs /proc on its own file system";
  // The status follows the link, so root/proc reports /proc's device, different from the root's.
  fs::create_directory_symlink("/proc", tmp.path() / "host" / "proc");

  struct Case {
    std::string dir;
    bool want;
  };
  const Case cases[] = {
      {root + "/apps", false},             // plain folder on the root's device
      {root + "/missing", false},          // cannot be read
      {root + "/proc", true},              // another device
      {root + "/proc/self", true},         // deeper inside another device
      {root, true},                        // the root itself is not tested
      {root + "ess/x", true},              // prefix without separator
      {tmp.path().string() + "/x", true},  // outside
  };
  for (const auto& c : cases) EXPECT_EQ(vyrstate::grantMounted(c.dir, root), c.want) << c.dir;

  // Below a grant root that is not there, nothing is mounted.
  EXPECT_FALSE(vyrstate::grantMounted((tmp.path() / "gone/proc").string(),
                                      (tmp.path() / "gone").string()));
}

}  // namespace
