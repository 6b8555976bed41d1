/*
 * Builds the three directory layouts and picks one. Resolve takes the grant layout when its state
 * directory exists, else the system layout with VYR_STATE_DIR on top when that is set, else
 * whichever of the system and user layouts has the newer ".json" state files. The layout builders
 * only join strings taken from Env; only dirExists, newestState and grantMounted touch the file
 * system. processEnv supplies the real variables and user id, so tests can pass Resolve a made-up
 * Env instead.
 */
#include "vyrstate/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "util/path.hpp"

namespace vyrstate {

namespace {

// The root-relative system directories, under `system_root`.
std::string sys(const std::string& system_root, std::string_view path) {
  // An empty prefix means the real root, so the fixed path is used as it stands.
  if (system_root.empty()) return std::string(path);
  return util::joinPath(system_root, path);
}

FileTime mtimeOf(const struct stat& st) {
  using namespace std::chrono;
  // Keeps the nanosecond part of st_mtim, so state files written within the same second still
  // order by time.
  return FileTime(duration_cast<FileTime::duration>(seconds(st.st_mtim.tv_sec) +
                                                    nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

Env processEnv() {
  Env env;
  env.getenv = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value == nullptr ? "" : value);
  };
  env.uid = ::getuid();
  return env;
}

Paths grantLayout(const std::string& grant_root) {
  return Paths{
      .State = util::joinPath(grant_root, "run/state"),
      .Logs = util::joinPath(grant_root, "run/logs"),
      .Apps = util::joinPath(grant_root, "apps"),
      .Deployments = util::joinPath(grant_root, "deployments"),
      .Cgroup = util::joinPath(grant_root, "cgroup"),
      .Proc = util::joinPath(grant_root, "proc"),
      .Config = util::joinPath(grant_root, "config"),
  };
}

Paths systemLayout(const std::string& system_root) {
  return Paths{
      .State = sys(system_root, "/run/vyr/state"),
      .Logs = sys(system_root, "/run/vyr/logs"),
      .Apps = sys(system_root, "/var/lib/vyr/apps"),
      .Deployments = sys(system_root, "/var/lib/vyr/deployments"),
      .Cgroup = sys(system_root, "/sys/fs/cgroup"),
      .Proc = sys(system_root, "/proc"),
      .Config = sys(system_root, "/var/lib/vyr/config"),
  };
}

Paths userLayout(const Env& env) {
  // Without XDG_RUNTIME_DIR the runtime files fall back to a per-user temporary directory: uid
  // 1000 gives "/tmp/vyr-1000/state" and "/tmp/vyr-1000/logs".
  std::string runtime_dir = env.getenv("XDG_RUNTIME_DIR");
  std::string base = runtime_dir.empty() ? "/tmp/vyr-" + std::to_string(env.uid)
                                         : util::joinPath(runtime_dir, "vyr");
  // An unset HOME leaves the home paths relative to the working directory.
  std::string home = env.getenv("HOME");
  return Paths{
      .State = util::joinPath(base, "state"),
      .Logs = util::joinPath(base, "logs"),
      .Apps = util::joinPath(home, ".local/share/vyr/apps"),
      .Deployments = util::joinPath(home, ".local/share/vyr/deployments"),
      .Cgroup = sys(env.system_root, "/sys/fs/cgroup"),
      .Proc = sys(env.system_root, "/proc"),
      .Config = util::joinPath(home, ".local/share/vyr/config"),
  };
}

Paths Resolve() { return Resolve(processEnv()); }

Paths Resolve(const Env& env) {
  Paths grant = grantLayout(env.grant_root);
  // The grant layout wins whenever its state directory exists, before any environment variable is
  // read.
  if (dirExists(grant.State)) return grant;

  Paths system = systemLayout(env.system_root);
  Paths user = userLayout(env);

  std::string state_dir = env.getenv("VYR_STATE_DIR");
  if (!state_dir.empty()) {
    Paths chosen = system;
    chosen.State = state_dir;  // as set, not cleaned
    // Logs follow the override to a "logs" directory joined to the state directory's parent; every
    // other path stays the system layout's.
    chosen.Logs = util::joinPath(util::parentDir(state_dir), "logs");
    return chosen;
  }

  // The layout whose state files are newer is the one a runtime is using; a
  // tie (no state files anywhere included) goes to the user layout.
  if (newestState(system.State) > newestState(user.State)) return system;
  // Reached on a tie: with no state files on either side, an existing system state directory still
  // beats a missing user one.
  if (!dirExists(user.State) && dirExists(system.State)) return system;
  return user;
}

bool grantMounted(const std::string& dir, const std::string& grant_root) {
  std::string prefix = grant_root + "/";
  // Paths outside the grant root, the root itself included, are not tested and count as provided
  // by the host.
  if (!dir.starts_with(prefix)) return true;
  struct stat dir_st{};
  // A directory or grant root that cannot be stat'ed is never treated as mounted.
  if (::stat(dir.c_str(), &dir_st) != 0) return false;
  struct stat root_st{};
  if (::stat(grant_root.c_str(), &root_st) != 0) return false;
  // A plain folder of the grant root's own file system is not a grant.
  return dir_st.st_dev != root_st.st_dev;
}

bool dirExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileTime> newestState(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<FileTime> newest;
  while (const struct dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    struct stat st{};
    // AT_SYMLINK_NOFOLLOW reads a link's own time; entries that vanish or fail between listing and
    // stat are skipped.
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileTime t = mtimeOf(st);
    if (!newest || t > *newest) newest = t;
  }
  ::closedir(d);
  return newest;
}

}  // namespace vyrstate
