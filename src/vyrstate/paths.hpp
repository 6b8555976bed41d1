// Where the runtime's files are: the seven host directories, decided once at
// start-up by Resolve and copied by value into every component.
#pragma once

#include <string>

namespace vyrstate {

struct Paths {
  std::string State;        // <app>.<n>.json per running instance
  std::string Logs;         // <app>.<n>.log (+ rotated .1)
  std::string Apps;         // per-app control dirs, snapshots, events.log
  std::string Deployments;  // spec files and their status files
  std::string Cgroup;       // control-group root, one group per instance
  std::string Proc;         // process table
  std::string Config;       // notify.toml, host.pub
};

}  // namespace vyrstate
