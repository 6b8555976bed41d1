/*
 * Splits template files into named templates and renders them with mstch. parseTemplateFile copies
 * each define/end body into the map under its name, and collects the text outside those blocks as
 * the file's own template. A TemplateSet passes its whole map to mstch as partials, so any
 * template can include any other by name. Until installEscaping has run, values are not escaped
 * with util::htmlEscape.
 */
#include "server/templates.hpp"

#include <exception>
#include "util/text.hpp"

namespace server {

namespace {

constexpr std::string_view kDefineOpen = "{{!define ";
constexpr std::string_view kEnd = "{{!end}}";

}  // namespace

// Example: "A{{!define x}}\nB{{!end}}\nC" yields x = "B" and stores "AC" under the file name.
util::Result<TemplateMap> parseTemplateFile(std::string_view file_name, std::string_view text) {
  TemplateMap out;
  std::string top;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find(kDefineOpen, pos);
    if (open == std::string_view::npos) {
      top.append(text.substr(pos));
      break;
    }
    top.append(text.substr(pos, open - pos));
    // The name runs to the first "}}" after the opening marker.
    std::size_t name_end = text.find("}}", open);
    if (name_end == std::string_view::npos)
      return util::fail(std::string(file_name) + ": unterminated define");
    std::string name(text.substr(open + kDefineOpen.size(), name_end - open - kDefineOpen.size()));
    // "{{!define a b}}" fails here, and so does an empty name.
    if (name.empty() || name.find_first_of(" \t\n{}") != std::string::npos)
      return util::fail(std::string(file_name) + ": bad template name \"" + name + "\"");
    std::size_t body_start = name_end + 2;
    // The newline after the opening marker is dropped, so a body written on the following lines
    // starts without a blank line.
    if (body_start < text.size() && text[body_start] == '\n') ++body_start;
    std::size_t end = text.find(kEnd, body_start);
    if (end == std::string_view::npos)
      return util::fail(std::string(file_name) + ": define \"" + name + "\" has no end");
    // end is the first "{{!end}}", so an inner define would otherwise end up, unnoticed, inside
    // the outer body.
    if (text.substr(body_start, end - body_start).find(kDefineOpen) != std::string_view::npos)
      return util::fail(std::string(file_name) + ": define \"" + name + "\" nests a define");
    // Only duplicates within this one file are caught here.
    if (out.count(name) != 0)
      return util::fail(std::string(file_name) + ": template \"" + name + "\" defined twice");
    out[name] = std::string(text.substr(body_start, end - body_start));
    pos = end + kEnd.size();
    // The newline after "{{!end}}" is dropped as well, so it does not leak into the top-level
    // text.
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  // A file that only defines templates has no meaningful top-level text.
  if (top.find_first_not_of(" \t\r\n") != std::string::npos) out[std::string(file_name)] = top;
  return out;
}

util::Result<std::string> TemplateSet::execute(const std::string& name,
                                               const mstch::node& data) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) return util::fail("template \"" + name + "\" is not defined");
  try {
    // mstch reports rendering errors by throwing. They are turned into a failed Result carrying
    // the exception's message.
    return mstch::render(it->second, data, templates_);
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

void installEscaping() {
  mstch::config::escape = [](const std::string& s) { return util::htmlEscape(s); };
}

}  // namespace server
