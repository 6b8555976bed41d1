// The page sets and `render`: every HTML answer is one template of one set
// executed with a pageData. Full pages are base.html around a page file's
// blocks "title", "crumb" and "content"; fragments are a file alone, so a
// page and its polling refreshes come from the same markup.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "server/page_data.hpp"
#include "server/templates.hpp"
#include "util/error.hpp"

namespace server {

using Pages = std::map<std::string, TemplateSet>;

// Builds all template sets from the embedded template files. A file that
// fails to parse is an error (the process does not start).
util::Result<Pages> parseTemplates();

// Navigation section of a set: "index" and "app" → "apps", "deploy" →
// "deploy", "notify" → "notify", anything else "".
std::string sectionOf(std::string_view set);

// Executes `template_name` of set `set` with `data` into the response, after
// setting Version and Section. On failure logs "render %s: %v" and keeps what
// was produced (status stays 200).
void render(const Pages& pages, http::Response& res, const std::string& set,
            const std::string& template_name, pageData data);

}  // namespace server
