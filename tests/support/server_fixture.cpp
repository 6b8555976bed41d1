/*
 * Builds a whole server in the test process, in dependency order: the host tree, then the account
 * store on the data directory with its printed lines captured in out_, then the server with parsed
 * templates, then a listener. Login goes straight through the account store, while requests go
 * over HTTP.
 */
#include "support/server_fixture.hpp"

#include <regex>
#include <stdexcept>

#include "util/fs.hpp"

namespace testsupport {

RunningServer::RunningServer() {
  paths_ = makeHostTree(root_.path() / "host");
  auth::Seams seams;
  seams.out = &out_;
  auth_ = orThrow(auth::Load(dataDir(), seams), "auth");
  server_ = std::make_unique<server::server>(paths_, auth_, orThrow(server::parseTemplates(), "templates"));
  served_ = std::make_unique<Served>(*server_);
  port_ = served_->port();
}

// Members are destroyed in reverse declaration order: served_ stops serving before server_ and
// auth_ go, and root_ goes last.
RunningServer::~RunningServer() = default;

std::string RunningServer::setupToken() const {
  // The last match wins, so a newer printed token replaces an older one; no match gives an empty
  // string.
  static const std::regex token(R"(setup token: (\S+))");
  std::string text = out_.str();
  std::string last;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token);
       it != std::sregex_iterator(); ++it)
    last = (*it)[1];
  return last;
}

std::string RunningServer::login(const std::string& user, const std::string& password) {
  if (auth_->NeedsSetup()) {
    auto done = auth_->Setup(setupToken(), user, password);
    if (!done) throw std::runtime_error("setup: " + done.error().message);
  }
  // A documentation address as the client key keeps the fixture's own
  // logins out of the throttle of requests from 127.0.0.1.
  auto value = auth_->Login("192.0.2.1:1", user, password);
  if (!value) throw std::runtime_error("login: " + value.error().message);
  return std::string(auth::kCookieName) + "=" + *value;
}

HttpResponse RunningServer::get(const std::string& target, const std::string& cookie) const {
  http::Headers headers;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  return request(port_, "GET", target, headers);
}

HttpResponse RunningServer::post(const std::string& target, const std::string& form,
                                 const std::string& cookie, http::Headers extra) const {
  extra.emplace("Content-Type", "application/x-www-form-urlencoded");
  if (!cookie.empty()) extra.emplace("Cookie", cookie);
  return request(port_, "POST", target, extra, form);
}

std::string cookiePair(const std::string& set_cookie) {
  // This is the text before the first ';', or all of it: "a=b; Path=/" gives "a=b".
  return set_cookie.substr(0, set_cookie.find(';'));
}

}  // namespace testsupport
