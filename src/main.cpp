// vyr-dashboard: settings from the environment, the start-up order, serve.
#include <iostream>
#include <memory>
#include <thread>

#include "auth/auth.hpp"
#include "http/listener.hpp"
#include "server/render.hpp"
#include "server/server.hpp"
#include "server/settings.hpp"
#include "util/log.hpp"
#include "util/path.hpp"
#include "util/random.hpp"
#include "vyrstate/mockfs.hpp"
#include "vyrstate/paths.hpp"
#include "vyrstate/sample.hpp"

int main() {
  auto settings = server::readSettings(server::realGetenv);
  // Computed at every start, also when DATA_DIR is set or in demonstration
  // mode, so the working directory always gets its data folder.
  std::string data_dir = server::defaultDataDir();
  std::string mock_password;
  if (settings.mock) {
    data_dir = util::joinPath(settings.tmp_dir, "vyr-dashboard-mock", "data");
    auto bytes = util::randomBytes(8);
    if (!bytes) util::fatal("mock auth: " + bytes.error().message);
    mock_password = util::hexEncode(*bytes);
    if (auto seeded = auth::Seed(data_dir, "mock", mock_password); !seeded)
      util::fatal("mock auth: " + seeded.error().message);
  } else if (!settings.data_dir.empty()) {
    data_dir = settings.data_dir;
  }

  auto account = auth::Load(data_dir);
  if (!account) util::fatal("auth: " + account.error().message);

  vyrstate::Paths paths = vyrstate::Resolve();
  if (settings.mock) {
    vyrstate::MockSettings mock{settings.mock_zone, settings.mock_git_https, settings.mock_git_ssh};
    auto simulated = vyrstate::StartMock(settings.tmp_dir, mock);
    if (!simulated) util::fatal("mock fixture: " + simulated.error().message);
    paths = *simulated;
    util::logLine("MOCK — fabricated state at " + paths.State + ", login mock / " + mock_password);
  }

  // The sampler's first pass runs at once, then one every 3 seconds, for
  // the life of the process.
  auto sampler = std::make_shared<vyrstate::Sampler>(paths);
  std::thread([sampler] { sampler->Run(); }).detach();

  auto pages = server::parseTemplates();
  if (!pages) {
    std::cerr << "templates: " << pages.error().message << "\n";
    return 2;
  }
  server::server srv(paths, sampler, std::shared_ptr<auth::Auth>(std::move(*account)),
                     std::move(*pages));

  util::logLine(std::string("vyr-dashboard ") + VYR_VERSION + " — listening on :" + settings.port +
                " (state: " + paths.State + ")");
  auto listener = http::Listener::open("", settings.port);
  if (!listener) util::fatal(listener.error().message);
  util::Error end = (*listener)->serve(srv.handler());
  util::fatal(end.message);
}
