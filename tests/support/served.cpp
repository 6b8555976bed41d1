/*
 * Creates the host directories, and serves a server's handler from a background thread on a
 * loopback port the kernel picks, until the Served object is destroyed.
 */
#include "support/served.hpp"

namespace testsupport {

vyrstate::Paths makeHostTree(const std::filesystem::path& root) {
  auto dir = [&](const char* name) {
    auto p = root / name;
    std::filesystem::create_directories(p);
    return p.string();
  };
  return vyrstate::Paths{dir("state"),  dir("logs"), dir("apps"),  dir("deployments"),
                         dir("cgroup"),    dir("proc"),     dir("config")};
}

Served::Served(server::server& srv) {
  listener_ = orThrow(http::Listener::open("127.0.0.1", "0"), "listen");
  port_ = listener_->port();
  thread_ = std::thread([this, service = srv.handler()] { listener_->serve(service); });
}

Served::~Served() {
  // The listener is closed before the join, because the thread is serving on it.
  listener_->close();
  thread_.join();
}

}  // namespace testsupport
