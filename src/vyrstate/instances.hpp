// Instance records read from the runtime's state files and the apps they
// form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyrstate {

struct Instance {
  std::string App;
  std::uint32_t N = 0;
  std::int64_t PID = 0;
  std::string IP;
  std::map<std::string, std::uint16_t> Ports;
  std::string Image;
  std::int64_t Started = 0;
  std::uint32_t Restarts = 0;
  std::optional<std::uint16_t> HealthPort;
  std::optional<std::uint16_t> PublishedPort;
  std::string PublishedAddr;
  std::vector<std::string> Domains;
  std::vector<std::string> Volumes;
  bool Alive = false;  // set by List, never stored
};

struct App {
  std::string Name;
  std::string Stack;
  std::vector<Instance> Instances;
};

}  // namespace vyrstate
