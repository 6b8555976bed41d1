// The instance actions of the app page: scale, rolling restart, snapshot and
// restore. Each turns one click into one control request for the runtime and
// answers at once with the app's refreshed live block; the runtime's outcome
// shows in a later poll. Parameters come from the URL's query string only,
// never from a body.
#include <optional>

#include "server/server.hpp"
#include "util/log.hpp"
#include "vyrstate/control.hpp"
#include "vyrstate/snapshot.hpp"

namespace server {

namespace {

// The first value of a query parameter, or nothing when it is absent.
std::optional<std::string> queryParam(const http::Request& req, std::string_view name) {
  for (auto& [k, v] : http::parseQuery(req.raw_query))
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace

void server::controlAction(http::Response& res, const http::Request& req,
                           const std::string& command,
                           const std::optional<std::string>& content) const {
  const std::string name = req.param("name");
  auto app = findApp(name);
  if (!app) return http::plainError(res, 404, "404 page not found");
  if (content) {
    // The browser is not told: the live block's result line is the
    // runtime's answer, and a control directory that cannot be written
    // already shows the page as observe-only.
    if (auto written = vyrstate::SubmitControl(name, command, *content, paths_); !written)
      util::logLine(command + " " + name + ": " + written.error().message);
  }
  render(res, "instances", "instances", liveData(name, *app));
}

void server::scaleAction(http::Response& res, const http::Request& req) const {
  auto to = queryParam(req, "to");
  if (to && !vyrstate::validScaleCount(*to)) to.reset();
  controlAction(res, req, "scale", to);
}

void server::restartAction(http::Response& res, const http::Request& req) const {
  controlAction(res, req, "restart", std::string());
}

void server::snapshotAction(http::Response& res, const http::Request& req) const {
  controlAction(res, req, "snapshot", std::string());
}

void server::restoreAction(http::Response& res, const http::Request& req) const {
  auto name = queryParam(req, "name");
  if (name && !vyrstate::validRestoreName(*name)) name.reset();
  controlAction(res, req, "restore", name);
}

}  // namespace server
