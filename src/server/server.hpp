// The `server` record: everything a request handler reads, filled before the
// listener opens and read-only afterwards, so handlers share it without
// locks. Each handler is "request in, response out": it reads the host's
// files afresh, fills a pageData and renders it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth.hpp"
#include "http/listener.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "server/render.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/paths.hpp"

namespace server {

class server {
 public:
  server(vyrstate::Paths paths, std::shared_ptr<auth::Auth> auth, Pages pages);

  // The whole route table, guard and cross-origin check included.
  http::Router routes();
  // What the listener serves: cross-origin refusal, then the routes.
  http::Service handler();

  // Runs the access check, then `handler` when the visitor may pass.
  http::Handler guard(http::Handler handler) const;

  // The host's apps in display order (stack members grouped).
  std::vector<vyrstate::App> apps() const;

  // Account pages.
  void setupPage(http::Response& res, const http::Request& req) const;
  void setupSubmit(http::Response& res, const http::Request& req) const;
  void loginPage(http::Response& res, const http::Request& req) const;
  void loginSubmit(http::Response& res, const http::Request& req) const;
  void logout(http::Response& res, const http::Request& req) const;

  // Terminal.
  void termPane(http::Response& res, const http::Request& req) const;
  void termWS(http::Response& res, const http::Request& req) const;

  // Monitoring.
  void overview(http::Response& res, const http::Request& req) const;
  void appsPartial(http::Response& res, const http::Request& req) const;

  const vyrstate::Paths& paths() const { return paths_; }
  const Pages& pages() const { return pages_; }

 private:
  void render(http::Response& res, const std::string& set, const std::string& name,
              pageData data) const;

  vyrstate::Paths paths_;
  std::shared_ptr<auth::Auth> auth_;
  Pages pages_;
  // Modification time of the embedded assets: the process start.
  std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
};

// Refuses state-changing requests that another site started: a method other
// than GET, HEAD and OPTIONS whose Sec-Fetch-Site is present and neither
// "same-origin" nor "none", or (without that header) whose Origin names a
// host other than the request's Host. True when the request may go on.
bool sameOriginOrDirect(const http::Request& req);

// The health check: "ok\n", touching no file and no lock.
void healthz(http::Response& res, const http::Request& req);

// The answer of a route whose handler does not exist yet.
void notImplemented(http::Response& res, const http::Request& req);

}  // namespace server
