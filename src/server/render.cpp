/*
 * Builds the page and fragment template sets from embedded files at start-up, then renders one
 * template per request. parseTemplates walks setTable, joins each set's files, rejects any
 * template name defined twice, and probe-executes the set's main template with an empty context so
 * a broken template stops the start. render stamps Version and Section on the pageData, turns it
 * into an mstch context through toContext, and writes the executed text as HTML.
 */
#include "server/render.hpp"

#include <vector>

#include "util/embedded.hpp"
#include "util/log.hpp"

namespace server {

namespace {

struct SetEntry {
  const char* name;
  bool page;
  std::vector<const char*> files;
};

const std::vector<SetEntry>& setTable() {
  static const std::vector<SetEntry> table = {
      {"index", true, {"index", "apps_table", "events"}},
      {"app", true, {"app", "instances", "logs", "events"}},
      {"deploy", true, {"deploy", "deployments", "deploy_source"}},
      {"deploy_new", true, {"deploy_new", "cart", "detected", "recipe"}},
      {"notify", true, {"notify"}},
      {"login", true, {"login"}},
      {"setup", true, {"setup"}},
      {"apps_table", false, {"apps_table"}},
      {"instances", false, {"instances"}},
      {"logs", false, {"logs"}},
      {"deployments", false, {"deployments"}},
      {"cart", false, {"cart"}},
      {"detected", false, {"detected"}},
      {"recipe", false, {"recipe"}},
      {"deploy_source", false, {"deploy_source"}},
      {"events", false, {"events"}},
      {"logpane", false, {"logpane"}},
      {"termpane", false, {"termpane"}},
      {"envpane", false, {"envpane"}},
      {"helppane", false, {"helppane"}},
  };
  return table;
}

// A file absent from the embedded bundle is an error that names it; otherwise parseTemplateFile
// turns its bytes into templates by name.
util::Result<TemplateMap> loadFile(const std::string& file) {
  auto bytes = util::embeddedFile("templates/" + file);
  if (!bytes) return util::fail("template file " + file + " is missing");
  return parseTemplateFile(file, *bytes);
}

// The current flag compares the section with each label, so Section "apps" marks the first entry
// and "" marks none.
mstch::array navigation(const std::string& section) {
  mstch::array nav;
  for (auto [href, label] : {std::pair{"/", "apps"}, {"/deploy", "deploy"}, {"/notify", "notify"}})
    nav.push_back(mstch::map{{"href", std::string(href)},
                             {"label", std::string(label)},
                             {"current", section == label}});
  return nav;
}

}  // namespace

util::Result<Pages> parseTemplates() {
  // installEscaping runs before any set is built or probed.
  installEscaping();
  Pages pages;
  for (const auto& entry : setTable()) {
    TemplateMap merged;
    std::vector<std::string> files;
    // Page sets read base.html first and then their own files, so a page file cannot redefine a
    // block that base.html already defines.
    if (entry.page) files.push_back("base.html");
    for (const char* f : entry.files) files.push_back(std::string(f) + ".html");
    for (const auto& file : files) {
      auto parsed = loadFile(file);
      if (!parsed) return std::unexpected(parsed.error());
      for (auto& [name, text] : *parsed) {
        if (merged.count(name))
          return util::fail("set " + std::string(entry.name) + ": template \"" + name +
                            "\" defined twice");
        merged[name] = std::move(text);
      }
    }
    // Page sets without a title block get the default "vyr".
    if (entry.page && !merged.count("title")) merged["title"] = "vyr";
    TemplateSet set(std::move(merged));
    // Execute once with an empty context so that a template the engine
    // cannot parse stops the start instead of failing on a visitor.
    const std::string main = entry.page ? "base.html" : entry.name;
    // The main template is base.html for pages and the set's own name for fragments, for example
    // "logs"; it must exist before the probe.
    if (!set.has(main))
      return util::fail("set " + std::string(entry.name) + ": no template \"" + main + "\"");
    if (auto probe = set.execute(main, mstch::map{}); !probe)
      return util::fail("set " + std::string(entry.name) + ": " + probe.error().message);
    pages.emplace(entry.name, std::move(set));
  }
  return pages;
}

std::string sectionOf(std::string_view set) {
  if (set == "index" || set == "app") return "apps";
  if (set == "deploy") return "deploy";
  if (set == "notify") return "notify";
  return "";
}

// The named fields are written after the view is moved in, so they replace any view entry of the
// same name.
mstch::map toContext(pageData data) {
  // The view holds every row of a page; move it rather than copy it.
  mstch::map ctx = std::move(data.view);
  ctx["Authed"] = data.Authed;
  ctx["Version"] = data.Version;
  ctx["Section"] = data.Section;
  ctx["Error"] = data.Error;
  ctx["AppName"] = data.AppName;
  ctx["Slot"] = std::to_string(data.Slot);
  ctx["nav"] = navigation(data.Section);
  return ctx;
}

void render(const Pages& pages, http::Response& res, const std::string& set,
            const std::string& template_name, pageData data) {
  data.Version = VYR_VERSION;
  data.Section = sectionOf(set);
  auto it = pages.find(set);
  // An unknown set or a failed execution is only logged; nothing is written to the response.
  if (it == pages.end()) {
    util::logLine("render " + set + ": no such template set");
    return;
  }
  auto out = it->second.execute(template_name, toContext(std::move(data)));
  if (!out) {
    util::logLine("render " + set + ": " + out.error().message);
    return;
  }
  // Pages and fragments alike are HTML.
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.write(*out);
}

}  // namespace server
