// A whole dashboard in the test process: a temporary host tree (the seven
// directories), an account with a logged-in session, the real template sets
// and route table, served over a real socket on an ephemeral port.
//
//   testsupport::HostServer host;
//   host.writeInstance({.App = "web", .N = 1, .PID = 42}, /*alive=*/true);
//   auto res = host.get("/partials/apps");        // with the session cookie
//
// The sampler is not running: tests drive it with sampler().sample(...).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/listener.hpp"
#include "server/server.hpp"
#include "support/http_client.hpp"
#include "support/served.hpp"
#include "support/test_support.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/sample.hpp"

namespace testsupport {

class HostServer {
 public:
  // `fresh` stands in for the upstream freshness checker.
  explicit HostServer(server::FreshOf fresh = {});
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  const vyrstate::Paths& paths() const { return paths_; }
  unsigned short port() const { return port_; }
  server::server& srv() { return *srv_; }
  vyrstate::Sampler& sampler() { return *sampler_; }
  // The Cookie header value of the logged-in session.
  const std::string& cookie() const { return cookie_; }

  // The directory holding the data directory of the account all
  // HostServers share (mode 0700 like every temp dir).
  static std::filesystem::path accountDir();

  // Requests with the session cookie.
  HttpResponse get(std::string_view target);
  HttpResponse post(std::string_view target);

  // Writes the instance's state file; `alive` makes its process directory
  // exist under Proc (the instance's PID must then be non-zero).
  void writeInstance(const vyrstate::Instance& instance, bool alive = true);
  // Writes a file relative to the root.
  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    return dir_.write(relative, content);
  }

 private:
  TempDir dir_;
  vyrstate::Paths paths_;
  std::shared_ptr<vyrstate::Sampler> sampler_;
  std::unique_ptr<server::server> srv_;
  std::unique_ptr<Served> served_;
  unsigned short port_ = 0;
  std::string cookie_;
};

}  // namespace testsupport
