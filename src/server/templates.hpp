// Mustache template sets. A template file holds its own top-level text (the
// template named after the file, e.g. "base.html") and any number of named
// templates between "{{!define NAME}}" and "{{!end}}" lines; a template uses
// another one as a partial, "{{> NAME}}". A set is the union of the named
// templates of its files, so a page (base.html plus its blocks "title",
// "crumb", "content") and a polling fragment can share one file.
// Sets are built once at start-up and only read afterwards; executing them
// from many threads at once is safe.
#pragma once

#include <map>
#include <mstch/mstch.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace server {

using TemplateMap = std::map<std::string, std::string>;

// Splits one file into its named templates.
util::Result<TemplateMap> parseTemplateFile(std::string_view file_name, std::string_view text);

class TemplateSet {
 public:
  TemplateSet() = default;
  explicit TemplateSet(TemplateMap templates) : templates_(std::move(templates)) {}

  bool has(const std::string& name) const { return templates_.count(name) != 0; }
  // Renders the named template with the others of the set as partials.
  util::Result<std::string> execute(const std::string& name, const mstch::node& data) const;

 private:
  TemplateMap templates_;
};

// Installs util::htmlEscape as the escape function of every {{value}};
// call once before any rendering (start-up, test set-up).
void installEscaping();

}  // namespace server
