// What every in-process dashboard fixture shares: a host tree of the seven
// directories under one root, and a server's route table served on an
// ephemeral loopback port for as long as the object lives.
#pragma once

#include <filesystem>
#include <memory>
#include <thread>

#include "http/listener.hpp"
#include "server/server.hpp"
#include "util/error.hpp"
#include "vyrstate/paths.hpp"

namespace testsupport {

// The host directories under `root` ("state", "logs", "apps",
// "deployments", "cgroup", "proc", "config"), all created.
vyrstate::Paths makeHostTree(const std::filesystem::path& root);

class Served {
 public:
  explicit Served(server::server& srv);
  ~Served();
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  unsigned short port() const { return port_; }

 private:
  std::unique_ptr<http::Listener> listener_;
  std::thread thread_;
  unsigned short port_ = 0;
};

// The value, or a std::runtime_error naming `what` and the error.
template <class T>
T orThrow(util::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
  return std::move(*result);
}

}  // namespace testsupport
