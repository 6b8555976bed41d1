/*
 * Builds a complete dashboard server for tests on a fresh temporary host tree, reusing one account
 * that is seeded, loaded and logged in once per process. The constructor builds the tree, then the
 * sampler, then the server (which gets the shared auth and the parsed templates), installs the
 * freshness checker and hands the server to Served, whose port it keeps. get and post attach the
 * shared session cookie; writeInstance fakes a running instance through the state and proc
 * directories.
 */
#include "support/host_server.hpp"

#include <sstream>
#include <stdexcept>

#include "auth/auth.hpp"
#include "server/render.hpp"
#include "support/served.hpp"
#include "util/fs.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUser = "admin";
constexpr std::string_view kPassword = "correct horse";

// One account for every HostServer of the process: its password hashing is
// deliberately slow, and the host trees do not depend on it.
struct Account {
  TempDir dir;
  std::shared_ptr<auth::Auth> auth;
  std::string cookie;
};

const Account& sharedAccount() {
  // The function-local static is initialised once, on first use, and the Account is never deleted,
  // so its temp dir, auth and cookie outlive every HostServer.
  static const Account* account = [] {
    auto* a = new Account;
    const std::string data = (a->dir.path() / "data").string();
    if (auto seeded = auth::Seed(data, kUser, kPassword); !seeded)
      throw std::runtime_error("seed: " + seeded.error().message);
    // Static so the stream handed to Load through seams.out stays valid for the whole process; the
    // auth output is collected here instead of being printed.
    static std::ostringstream quiet;
    auth::Seams seams;
    seams.out = &quiet;
    a->auth = orThrow(auth::Load(data, seams), "load");
    // The cookie is a ready Cookie header value, name=token; a failed seed, load or login throws
    // out of the first HostServer constructor.
    a->cookie = std::string(auth::kCookieName) + "=" +
                orThrow(a->auth->Login("127.0.0.1:1", kUser, kPassword), "login");
    return a;
  }();
  return *account;
}

}  // namespace

// Every instance gets its own host tree, sampler and server but shares the one account, so a
// session cookie from one instance is valid on another.
HostServer::HostServer(server::FreshOf fresh) {
  paths_ = makeHostTree(dir_.path());

  const Account& account = sharedAccount();
  cookie_ = account.cookie;

  sampler_ = std::make_shared<vyrstate::Sampler>(
      paths_, [] { return std::chrono::system_clock::now(); }, 4096);
  srv_ = std::make_unique<server::server>(paths_, sampler_, account.auth,
                                          orThrow(server::parseTemplates(), "templates"));
  srv_->setFreshOf(std::move(fresh));

  served_ = std::make_unique<Served>(*srv_);
  port_ = served_->port();
}

std::filesystem::path HostServer::accountDir() { return sharedAccount().dir.path(); }

// Members are destroyed in reverse order, so served_ goes before the srv_ it refers to, and dir_
// is removed last.
HostServer::~HostServer() = default;

HttpResponse HostServer::get(std::string_view target) {
  return request(port_, "GET", target, {{"Cookie", cookie_}});
}

// The body is empty, so the client adds Content-Length: 0 because the method is POST.
HttpResponse HostServer::post(std::string_view target) {
  return request(port_, "POST", target, {{"Cookie", cookie_}});
}

void HostServer::writeInstance(const vyrstate::Instance& instance, bool alive) {
  auto ok = util::writeFileAtomic(paths_.State + "/" + instance.Name() + ".json",
                                  vyrstate::renderInstance(instance), 0644);
  if (!ok) throw std::runtime_error(ok.error().message);
  // The process directory is named after the PID under Proc; a failed state write throws before it
  // is created.
  if (alive) fs::create_directories(fs::path(paths_.Proc) / std::to_string(instance.PID));
}

}  // namespace testsupport
