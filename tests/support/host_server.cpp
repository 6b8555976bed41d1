#include "support/host_server.hpp"

#include <sstream>
#include <stdexcept>

#include "auth/auth.hpp"
#include "server/render.hpp"
#include "util/fs.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUser = "admin";
constexpr std::string_view kPassword = "correct horse";

template <class T>
T orThrow(util::Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message);
  return std::move(*r);
}

// One account for every HostServer of the process: its password hashing is
// deliberately slow, and the host trees do not depend on it.
struct Account {
  TempDir dir;
  std::shared_ptr<auth::Auth> auth;
  std::string cookie;
};

const Account& sharedAccount() {
  static const Account* account = [] {
    auto* a = new Account;
    const std::string data = (a->dir.path() / "data").string();
    if (auto seeded = auth::Seed(data, kUser, kPassword); !seeded)
      throw std::runtime_error("seed: " + seeded.error().message);
    static std::ostringstream quiet;
    auth::Seams seams;
    seams.out = &quiet;
    a->auth = orThrow(auth::Load(data, seams), "load");
    a->cookie = std::string(auth::kCookieName) + "=" +
                orThrow(a->auth->Login("127.0.0.1:1", kUser, kPassword), "login");
    return a;
  }();
  return *account;
}

}  // namespace

HostServer::HostServer(server::FreshOf fresh) {
  const fs::path& r = dir_.path();
  paths_ = vyrstate::Paths{
      .State = (r / "state").string(),
      .Logs = (r / "logs").string(),
      .Apps = (r / "apps").string(),
      .Deployments = (r / "deployments").string(),
      .Cgroup = (r / "cgroup").string(),
      .Proc = (r / "proc").string(),
      .Config = (r / "config").string(),
  };
  for (const auto& d : {paths_.State, paths_.Logs, paths_.Apps, paths_.Proc}) fs::create_directories(d);

  const Account& account = sharedAccount();
  cookie_ = account.cookie;

  sampler_ = std::make_shared<vyrstate::Sampler>(
      paths_, [] { return std::chrono::system_clock::now(); }, 4096);
  srv_ = std::make_unique<server::server>(paths_, sampler_, account.auth,
                                          orThrow(server::parseTemplates(), "templates"));
  srv_->setFreshOf(std::move(fresh));

  listener_ = orThrow(http::Listener::open("127.0.0.1", "0"), "listen");
  port_ = listener_->port();
  thread_ = std::thread([this, service = srv_->handler()] { listener_->serve(service); });
}

std::filesystem::path HostServer::accountDir() { return sharedAccount().dir.path(); }

HostServer::~HostServer() {
  listener_->close();
  thread_.join();
}

HttpResponse HostServer::get(std::string_view target) {
  return request(port_, "GET", target, {{"Cookie", cookie_}});
}

HttpResponse HostServer::post(std::string_view target) {
  return request(port_, "POST", target, {{"Cookie", cookie_}});
}

void HostServer::writeInstance(const vyrstate::Instance& instance, bool alive) {
  auto ok = util::writeFileAtomic(paths_.State + "/" + instance.Name() + ".json",
                                  vyrstate::renderInstance(instance), 0644);
  if (!ok) throw std::runtime_error(ok.error().message);
  if (alive) fs::create_directories(fs::path(paths_.Proc) / std::to_string(instance.PID));
}

}  // namespace testsupport
