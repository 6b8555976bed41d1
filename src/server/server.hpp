// The `server` record: everything a request handler reads, filled before the
// listener opens and read-only afterwards, so handlers share it without
// locks. Each handler is "request in, response out": it reads the host's
// files afresh, fills a pageData and renders it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.hpp"
#include "http/listener.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "server/freshness_view.hpp"
#include "server/monitor_views.hpp"
#include "server/render.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/paths.hpp"
#include "vyrstate/sample.hpp"

namespace server {

class server {
 public:
  // `sampler` is shared with the sampling task that main starts.
  server(vyrstate::Paths paths, std::shared_ptr<vyrstate::Sampler> sampler,
         std::shared_ptr<auth::Auth> auth, Pages pages);
  // With a sampler of its own that never samples: every instance shows "-".
  server(vyrstate::Paths paths, std::shared_ptr<auth::Auth> auth, Pages pages);

  // Where freshOf gets its answers (the upstream freshness checker). Set
  // before serving; without it freshOf knows nothing.
  void setFreshOf(FreshOf fresh) { fresh_ = std::move(fresh); }

  // The whole route table, guard and cross-origin check included.
  http::Router routes();
  // What the listener serves: cross-origin refusal, then the routes.
  http::Service handler();

  // Runs the access check, then `handler` when the visitor may pass.
  http::Handler guard(http::Handler handler) const;

  // The host's apps in display order (stack members grouped).
  std::vector<vyrstate::App> apps() const;
  // The app of that exact name among apps(), or nothing.
  std::optional<vyrstate::App> findApp(const std::string& name) const;

  // The sampler's display texts for an instance name ("web.2").
  vyrstate::Stats statsOf(const std::string& name) const;
  // The upstream freshness of an app, or nothing when nothing is known.
  std::optional<Freshness> freshOf(const std::string& name) const;

  // Account pages.
  void setupPage(http::Response& res, const http::Request& req) const;
  void setupSubmit(http::Response& res, const http::Request& req) const;
  void loginPage(http::Response& res, const http::Request& req) const;
  void loginSubmit(http::Response& res, const http::Request& req) const;
  void logout(http::Response& res, const http::Request& req) const;

  // Terminal: the drawer fragment and the WebSocket relay.
  void termPane(http::Response& res, const http::Request& req) const;
  void termWS(http::Response& res, const http::Request& req) const;

  // Monitoring: the overview, the app page, their polling fragments, the
  // log section and drawer, the event feed.
  void overview(http::Response& res, const http::Request& req) const;
  void appsPartial(http::Response& res, const http::Request& req) const;
  void appPage(http::Response& res, const http::Request& req) const;
  void appPartial(http::Response& res, const http::Request& req) const;
  void logsPartial(http::Response& res, const http::Request& req) const;
  void logPane(http::Response& res, const http::Request& req) const;
  void eventsPartial(http::Response& res, const http::Request& req) const;

  // Instance actions: each writes one control request and answers with the
  // app's refreshed live block.
  void scaleAction(http::Response& res, const http::Request& req) const;
  void restartAction(http::Response& res, const http::Request& req) const;
  void snapshotAction(http::Response& res, const http::Request& req) const;
  void restoreAction(http::Response& res, const http::Request& req) const;

  // The view model of an app's live block. Probes the control directory
  // (creating it when missing) on every call.
  pageData liveData(const std::string& name, const vyrstate::App& app) const;
  // The app page's log section: up to 150 lines per instance, 300 in all,
  // prefixed with the instance name when the app has several.
  std::vector<std::string> logLines(const vyrstate::App& app) const;

  const vyrstate::Paths& paths() const { return paths_; }
  const Pages& pages() const { return pages_; }

 private:
  void render(http::Response& res, const std::string& set, const std::string& name,
              pageData data) const;
  // Common path of the four actions: 404 for an unknown app, else the
  // request written when `content` is given (errors only logged as
  // "<command> <app>: <error>"), then the live block.
  void controlAction(http::Response& res, const http::Request& req, const std::string& command,
                     const std::optional<std::string>& content) const;

  vyrstate::Paths paths_;
  std::shared_ptr<vyrstate::Sampler> sampler_;
  std::shared_ptr<auth::Auth> auth_;
  Pages pages_;
  FreshOf fresh_;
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
