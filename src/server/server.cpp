#include "server/server.hpp"

#include "util/log.hpp"

namespace server {

server::server(vyrstate::Paths paths, std::shared_ptr<auth::Auth> auth, Pages pages)
    : paths_(std::move(paths)), auth_(std::move(auth)), pages_(std::move(pages)) {}

void server::render(http::Response& res, const std::string& set, const std::string& name,
                    pageData data) const {
  ::server::render(pages_, res, set, name, std::move(data));
}

std::vector<vyrstate::App> server::apps() const {
  auto instances = vyrstate::List(paths_);
  if (!instances) {
    util::logLine("state: " + instances.error().message);
    instances = std::vector<vyrstate::Instance>{};
  }
  auto stacks = vyrstate::StackMembers(paths_);
  return vyrstate::AppsWithStacks(*instances, stacks.value_or(std::map<std::string, std::string>{}));
}

}  // namespace server
