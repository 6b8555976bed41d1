#include "support/server_fixture.hpp"

#include <regex>
#include <stdexcept>

#include "util/fs.hpp"

namespace testsupport {

RunningServer::RunningServer() {
  auto dir = [this](const char* name) {
    auto p = root_.path() / "host" / name;
    std::filesystem::create_directories(p);
    return p.string();
  };
  paths_ = vyrstate::Paths{dir("run/state"), dir("run/logs"),  dir("apps"),  dir("deployments"),
                           dir("cgroup"),    dir("proc"),      dir("config")};
  auth::Seams seams;
  seams.out = &out_;
  auto loaded = auth::Load(dataDir(), seams);
  if (!loaded) throw std::runtime_error("auth: " + loaded.error().message);
  auth_ = std::shared_ptr<auth::Auth>(std::move(*loaded));
  auto pages = server::parseTemplates();
  if (!pages) throw std::runtime_error("templates: " + pages.error().message);
  server_ = std::make_unique<server::server>(paths_, auth_, std::move(*pages));
  auto opened = http::Listener::open("127.0.0.1", "0");
  if (!opened) throw std::runtime_error(opened.error().message);
  listener_ = std::move(*opened);
  port_ = listener_->port();
  thread_ = std::thread([this, service = server_->handler()] { listener_->serve(service); });
}

RunningServer::~RunningServer() {
  listener_->close();
  thread_.join();
}

std::string RunningServer::setupToken() const {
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
  return set_cookie.substr(0, set_cookie.find(';'));
}

}  // namespace testsupport
