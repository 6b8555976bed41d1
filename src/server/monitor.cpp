// The overview page and its polling fragment.
#include "server/monitor_views.hpp"
#include "server/server.hpp"

namespace server {

void server::overview(http::Response& res, const http::Request&) const {
  pageData data;
  data.Authed = true;
  auto apps = this->apps();
  data.view["Apps"] = appRows(apps);
  data.view["noApps"] = apps.empty();
  render(res, "index", "base.html", std::move(data));
}

void server::appsPartial(http::Response& res, const http::Request&) const {
  pageData data;
  auto apps = this->apps();
  data.view["Apps"] = appRows(apps);
  data.view["noApps"] = apps.empty();
  render(res, "apps_table", "apps_table", std::move(data));
}

}  // namespace server
