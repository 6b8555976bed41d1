// A real dashboard server in the test process: a temp host tree (state,
// logs, apps, deployments, cgroup, proc, config under one directory), a
// temp data directory with the account store, and the route table served by
// a real listener on an ephemeral loopback port.
//
//   testsupport::RunningServer srv;
//   auto cookie = srv.login();           // creates the account on first use
//   auto res = srv.get("/", cookie);
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "auth/auth.hpp"
#include "server/server.hpp"
#include "support/http_client.hpp"
#include "support/served.hpp"
#include "support/test_support.hpp"
#include "vyrstate/paths.hpp"

namespace testsupport {

class RunningServer {
 public:
  RunningServer();
  ~RunningServer();

  unsigned short port() const { return port_; }
  const vyrstate::Paths& paths() const { return paths_; }
  const TempDir& root() const { return root_; }
  std::string dataDir() const { return (root_.path() / "data").string(); }
  // What the account store printed to "standard output" (setup tokens).
  std::string printed() const { return out_.str(); }
  // The latest setup token printed.
  std::string setupToken() const;

  // Creates the account (if none yet) and logs in; the "name=value" pair to
  // send as Cookie.
  std::string login(const std::string& user = "admin", const std::string& password = "s3cret-pass");

  HttpResponse get(const std::string& target, const std::string& cookie = "") const;
  HttpResponse post(const std::string& target, const std::string& form,
                    const std::string& cookie = "", http::Headers extra = {}) const;

  static constexpr const char* kUser = "admin";
  static constexpr const char* kPassword = "s3cret-pass";

 private:
  TempDir root_;
  vyrstate::Paths paths_;
  std::ostringstream out_;
  std::shared_ptr<auth::Auth> auth_;
  std::unique_ptr<server::server> server_;
  std::unique_ptr<Served> served_;
  unsigned short port_ = 0;
};

// The "name=value" part of a Set-Cookie header value.
std::string cookiePair(const std::string& set_cookie);

}  // namespace testsupport
