/*
 * Builds a server and supplies the read helpers its handlers share. apps() reads the instance list
 * and stack membership from paths_ afresh on each call, and findApp searches that fresh list.
 * statsOf forwards to the sampler, freshOf forwards to the optional freshness callback, and render
 * passes the server's pages to the free render function.
 */
#include "server/server.hpp"

#include "util/log.hpp"

namespace server {

server::server(vyrstate::Paths paths, std::shared_ptr<vyrstate::Sampler> sampler,
               std::shared_ptr<auth::Auth> auth, Pages pages)
    : paths_(std::move(paths)),
      sampler_(std::move(sampler)),
      auth_(std::move(auth)),
      pages_(std::move(pages)) {}

server::server(vyrstate::Paths paths, std::shared_ptr<auth::Auth> auth, Pages pages)
    : server(paths, std::make_shared<vyrstate::Sampler>(paths), std::move(auth), std::move(pages)) {}

void server::render(http::Response& res, const std::string& set, const std::string& name,
                    pageData data) const {
  ::server::render(pages_, res, set, name, std::move(data));
}

std::vector<vyrstate::App> server::apps() const {
  auto instances = vyrstate::List(paths_);
  // A failed listing is logged and replaced by an empty list, so pages show no apps instead of an
  // error.
  if (!instances) {
    util::logLine("state: " + instances.error().message);
    instances = std::vector<vyrstate::Instance>{};
  }
  auto stacks = vyrstate::StackMembers(paths_);
  // If stack membership cannot be read, an empty map is used and the apps are listed without
  // grouping.
  return vyrstate::AppsWithStacks(*instances, stacks.value_or(std::map<std::string, std::string>{}));
}

std::optional<vyrstate::App> server::findApp(const std::string& name) const {
  for (auto& app : apps())
    if (app.Name == name) return std::move(app);
  return std::nullopt;
}

vyrstate::Stats server::statsOf(const std::string& name) const { return sampler_->Stats(name); }

std::optional<Freshness> server::freshOf(const std::string& name) const {
  // With no callback set through setFreshOf, every app's freshness is unknown.
  if (!fresh_) return std::nullopt;
  return fresh_(name);
}

}  // namespace server
