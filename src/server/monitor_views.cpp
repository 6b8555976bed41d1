#include "server/monitor_views.hpp"

#include "http/message.hpp"
#include "server/template_funcs.hpp"

namespace server {

const char* healthColour(const std::string& health) {
  if (health == "ok") return "text-green-400";
  if (health == "degraded") return "text-accent";
  return "text-red-500";
}

mstch::array appRows(const std::vector<vyrstate::App>& apps) {
  mstch::array rows;
  std::string previous_stack;
  for (const auto& app : apps) {
    mstch::map row;
    if (!app.Stack.empty() && app.Stack != previous_stack) row["stackHeader"] = app.Stack;
    previous_stack = app.Stack;
    const auto oldest = app.Oldest();
    row["inStack"] = !app.Stack.empty();
    row["name"] = app.Name;
    row["href"] = "/app/" + http::pathEscape(app.Name);
    row["healthColour"] = std::string(healthColour(app.Health()));
    row["builder"] = isBuilder(app.Name);
    row["up"] = std::to_string(app.Live()) + "/" + std::to_string(app.Instances.size());
    row["restarts"] = std::to_string(app.Restarts());
    row["restarted"] = app.Restarts() > 0;
    row["uptime"] = oldest.UptimeShort();
    row["version"] = oldest.ImageVersion();
    row["published"] = app.PublishedAddr().empty() ? std::string("—") : app.PublishedAddr();
    mstch::array domains;
    for (const auto& d : app.Domains())
      domains.push_back(mstch::map{{"domain", d}, {"href", "https://" + d}});
    row["hasDomains"] = !domains.empty();
    row["domains"] = std::move(domains);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace server
