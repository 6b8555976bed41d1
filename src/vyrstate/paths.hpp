// Where the runtime's files are: the seven host directories, decided once at
// start-up by Resolve and copied by value into every component.
//
// Three layouts exist: the grant layout (the dashboard runs confined and the
// host's directories are mounted under the grant root "/vyr/host"), the
// system layout (a system-wide runtime) and the user layout (a runtime run by
// the user, under XDG_RUNTIME_DIR and HOME). Resolve picks one; the rules are
// in docs/state-files.md. grantMounted tells whether a directory under the
// grant root is really mounted there, so that writers offer no writes into a
// plain folder of the confinement.
//
// Nothing here keeps state; every function is safe from any thread (Resolve
// reads the environment, which start-up code must not change meanwhile).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vyrstate {

struct Paths {
  std::string State;        // <app>.<n>.json per running instance
  std::string Logs;         // <app>.<n>.log (+ rotated .1)
  std::string Apps;         // per-app control dirs, snapshots, events.log
  std::string Deployments;  // deployment files (<name>.toml) and their status files
  std::string Cgroup;       // control-group root, one group per instance
  std::string Proc;         // process table
  std::string Config;       // notify.toml, host.pub

  bool operator==(const Paths&) const = default;
};

inline constexpr const char* kGrantRoot = "/vyr/host";

// What Resolve looks at, so tests can stand in for the process and the host.
struct Env {
  // The variable's value; "" when it is unset (unset and empty mean the same
  // for every variable Resolve reads).
  std::function<std::string(const char* name)> getenv;
  uid_t uid = 0;  // the process's real user id
  std::string grant_root = kGrantRoot;
  // Prefix of the host's fixed system directories ("/run/vyr", "/var/lib/vyr",
  // "/sys/fs/cgroup", "/proc"); empty for the real root.
  std::string system_root;
};

// The real environment, user id and root.
Env processEnv();

// The host directories for the layout in use. Never fails: missing
// directories only steer the choice.
Paths Resolve();
Paths Resolve(const Env& env);

// The fixed layouts, as Resolve builds them.
Paths grantLayout(const std::string& grant_root);
Paths systemLayout(const std::string& system_root);
Paths userLayout(const Env& env);

// May the dashboard treat `dir` as provided by the host? Only directories
// below the grant root are tested: they must exist and lie on another device
// than the grant root itself (a separate mount). Evaluated afresh each call.
bool grantMounted(const std::string& dir, const std::string& grant_root = kGrantRoot);

// True when `path` is a directory (symbolic links followed); false on any
// error.
bool dirExists(const std::string& path);

// The newest modification time among the entries of `dir` whose names end in
// ".json" (at least 5 characters, directories included, symbolic links'
// own times). No value (earlier than every time) when there is none or the
// directory cannot be listed.
using FileTime = std::chrono::system_clock::time_point;
std::optional<FileTime> newestState(const std::string& dir);

}  // namespace vyrstate
