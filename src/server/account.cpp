// The three open pages through which the administrator creates the account,
// logs in and logs out.
#include "server/server.hpp"

namespace server {

namespace {

// The cookie is Secure when the request came over TLS, or through a proxy
// whose first X-Forwarded-Proto value is exactly "https".
bool secureRequest(const http::Request& req) {
  return req.tls || req.header("X-Forwarded-Proto") == "https";
}

}  // namespace

void server::setupPage(http::Response& res, const http::Request& req) const {
  if (!auth_->NeedsSetup()) return http::redirect(res, req, "/login", 303);
  render(res, "setup", "base.html", pageData{});
}

void server::setupSubmit(http::Response& res, const http::Request& req) const {
  auto created =
      auth_->Setup(req.formValue("token"), req.formValue("user"), req.formValue("password"));
  if (!created) {
    pageData data;
    data.Error = created.error().message;
    return render(res, "setup", "base.html", std::move(data));
  }
  // Log straight in; a throttled client lands on the login page via "/".
  auto cookie = auth_->Login(req.remote_addr, req.formValue("user"), req.formValue("password"));
  if (cookie) res.addHeader("Set-Cookie", auth::Auth::SetCookie(*cookie, secureRequest(req)));
  http::redirect(res, req, "/", 303);
}

void server::loginPage(http::Response& res, const http::Request& req) const {
  if (auth_->NeedsSetup()) return http::redirect(res, req, "/setup", 303);
  render(res, "login", "base.html", pageData{});
}

void server::loginSubmit(http::Response& res, const http::Request& req) const {
  auto cookie = auth_->Login(req.remote_addr, req.formValue("user"), req.formValue("password"));
  if (!cookie) {
    pageData data;
    data.Error = cookie.error().message;
    return render(res, "login", "base.html", std::move(data));
  }
  res.addHeader("Set-Cookie", auth::Auth::SetCookie(*cookie, secureRequest(req)));
  http::redirect(res, req, "/", 303);
}

void server::logout(http::Response& res, const http::Request& req) const {
  res.addHeader("Set-Cookie", auth::Auth::ClearCookie());
  http::redirect(res, req, "/login", 303);
}

}  // namespace server
