// The route table, in registration order: seven open routes, then every
// guarded one. Handlers that later work will supply answer 501 until then.
#include "http/static_files.hpp"
#include "server/server.hpp"
#include "util/text.hpp"

namespace server {

// Methods that do not change state pass at once. For the rest, Sec-Fetch-Site decides when present
// and Origin is never consulted. It is lowercased first, so "Same-Origin" passes and "Cross-Site"
// becomes "cross-site" and is refused.
bool sameOriginOrDirect(const http::Request& req) {
  if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return true;
  if (req.hasHeader("Sec-Fetch-Site")) {
    std::string site = util::toLower(req.header("Sec-Fetch-Site"));
    return site == "same-origin" || site == "none";
  }
  // Only reached without Sec-Fetch-Site. http::originAllowed compares the Origin against the
  // request's own Host header.
  if (req.hasHeader("Origin")) return http::originAllowed(req.header("Origin"), req.header("Host"));
  // A request carrying neither header, as a command-line client sends, counts as direct and goes
  // on.
  return true;
}

void healthz(http::Response& res, const http::Request&) {
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.write("ok\n");
}

void notImplemented(http::Response& res, const http::Request&) {
  http::plainError(res, 501, "not implemented yet");
}

// auth_ is copied so the returned handler keeps its own reference to the auth object instead of
// reading it through `this`.
http::Handler server::guard(http::Handler handler) const {
  auto auth = auth_;
  return [auth, handler = std::move(handler)](http::Response& res, const http::Request& req) {
    // The setup check comes first, so until setup is done every guarded route leads to /setup,
    // even with a valid cookie. 303 makes a redirected POST arrive as a GET.
    if (auth->NeedsSetup()) return http::redirect(res, req, "/setup", 303);
    if (!auth->Valid(req.cookie(auth::kCookieName))) return http::redirect(res, req, "/login", 303);
    handler(res, req);
  };
}

// Registers the seven open routes, then the guarded ones, each wrapped by guard.
http::Router server::routes() {
  http::Router r;
  // bind adapts a const member handler to an http::Handler that captures `this` as a raw pointer,
  // so the server must outlive the router it returns.
  auto bind = [this](void (server::*method)(http::Response&, const http::Request&) const) {
    return [this, method](http::Response& res, const http::Request& req) {
      (this->*method)(res, req);
    };
  };
  // One handler value, copied into every route that has no implementation yet; each answers 501
  // once past the guard.
  auto later = http::Handler(notImplemented);

  // started_ gives the embedded assets a modification time, which only changes when the process
  // restarts.
  r.handle("GET /assets/", http::staticAssets("/assets/", http::embeddedAssets(), started_));
  r.handle("GET /healthz", healthz);
  // Setup, login and logout stay outside guard, because the setup and login pages must be
  // reachable before any session exists.
  r.handle("GET /setup", bind(&server::setupPage));
  r.handle("POST /setup", bind(&server::setupSubmit));
  r.handle("GET /login", bind(&server::loginPage));
  r.handle("POST /login", bind(&server::loginSubmit));
  r.handle("POST /logout", bind(&server::logout));

  // From here on every route goes through guard, so a visitor without a valid session cookie is
  // redirected to /login instead of reaching the handler.
  r.handle("GET /", guard(bind(&server::overview)));
  r.handle("GET /app/{name}", guard(bind(&server::appPage)));
  r.handle("GET /partials/apps", guard(bind(&server::appsPartial)));
  r.handle("GET /partials/app/{name}", guard(bind(&server::appPartial)));
  r.handle("GET /partials/logs/{name}", guard(bind(&server::logsPartial)));
  r.handle("POST /app/{name}/scale", guard(bind(&server::scaleAction)));
  r.handle("POST /app/{name}/restart", guard(bind(&server::restartAction)));
  r.handle("POST /app/{name}/snapshot", guard(bind(&server::snapshotAction)));
  r.handle("POST /app/{name}/restore", guard(bind(&server::restoreAction)));
  r.handle("GET /deploy", guard(later));
  r.handle("GET /notify", guard(later));
  r.handle("POST /notify/save", guard(later));
  r.handle("POST /notify/test", guard(later));
  r.handle("POST /secret/seal", guard(later));
  r.handle("POST /deploy", guard(later));
  r.handle("POST /deploy/{name}/delete", guard(later));
  r.handle("GET /partials/deployments", guard(later));
  r.handle("GET /partials/events", guard(bind(&server::eventsPartial)));
  r.handle("GET /partials/logpane/{name}", guard(bind(&server::logPane)));
  r.handle("GET /partials/termpane/{name}/{n}", guard(bind(&server::termPane)));
  r.handle("GET /ws/term/{name}/{n}", guard(bind(&server::termWS)));
  r.handle("POST /deploy/{name}/now", guard(later));
  r.handle("POST /deploy/{name}/edit", guard(later));
  r.handle("POST /deploy/{name}/rollback", guard(later));
  r.handle("GET /partials/envpane/{name}", guard(later));
  r.handle("GET /partials/helppane/{topic}", guard(later));
  r.handle("POST /env/create", guard(later));
  r.handle("POST /env/save", guard(later));
  r.handle("POST /env/delete", guard(later));
  r.handle("POST /deploy/inspect", guard(later));
  r.handle("POST /deploy/registry-stack", guard(later));
  r.handle("POST /deploy/enroll", guard(later));
  r.handle("POST /deploy/preview", guard(later));
  r.handle("POST /deploy/source", guard(later));
  r.handle("POST /deploy/raw", guard(later));
  r.handle("POST /deploy/stack", guard(later));
  r.handle("GET /deploy/new", guard(later));
  r.handle("POST /deploy/detect", guard(later));
  r.handle("POST /deploy/draft/{id}/add", guard(later));
  r.handle("POST /deploy/draft/{id}/card/{i}", guard(later));
  r.handle("POST /deploy/draft/{id}/name", guard(later));
  r.handle("GET /deploy/draft/{id}/recipe", guard(later));
  r.handle("POST /deploy/draft/{id}/deploy", guard(later));
  return r;
}

// The table is built once and held by a shared_ptr, so every copy of the returned Service
// dispatches through that same router.
http::Service server::handler() {
  auto router = std::make_shared<http::Router>(routes());
  return [router](http::Response& res, http::Request& req) {
    // The cross-origin check runs before dispatch, so it also covers open routes such as POST
    // /login and POST /logout. A refused request gets 403 and reaches no handler.
    if (!sameOriginOrDirect(req)) return http::plainError(res, 403, "cross-origin request refused");
    router->dispatch(res, req);
  };
}

}  // namespace server
