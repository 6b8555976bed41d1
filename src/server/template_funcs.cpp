#include "server/template_funcs.hpp"

#include <algorithm>

namespace server {

bool isBuilder(std::string_view name) { return name.ends_with("-builder"); }

std::string srcIconSVG(std::string_view kind) {
  std::string_view drawing;
  if (kind == "repo") {
    // a branch: two circles joined by a curve, and a vertical stem
    drawing =
        R"(<line x1="6" y1="3" x2="6" y2="15"/><circle cx="18" cy="6" r="3"/>)"
        R"(<circle cx="6" cy="18" r="3"/><path d="M18 9a9 9 0 0 1-9 9"/>)";
  } else if (kind == "registry") {
    // a package box with a strap across its lid
    drawing =
        R"(<path d="M21 8l-9-5-9 5v8l9 5 9-5z"/><path d="M3 8l9 5 9-5"/>)"
        R"(<line x1="12" y1="13" x2="12" y2="21"/><line x1="7.5" y1="5.5" x2="16.5" y2="10.5"/>)";
  } else if (kind == "image") {
    // a hard drive with two indicator dots
    drawing =
        R"(<line x1="22" y1="12" x2="2" y2="12"/>)"
        R"(<path d="M5.45 5.11L2 12v6a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2v-6l-3.45-6.89A2 2 0 0 0 16.76 4H7.24a2 2 0 0 0-1.79 1.11z"/>)"
        R"(<line x1="6" y1="16" x2="6.01" y2="16"/><line x1="10" y1="16" x2="10.01" y2="16"/>)";
  } else if (kind == "docker") {
    // the package box without the strap
    drawing =
        R"(<path d="M21 8l-9-5-9 5v8l9 5 9-5z"/><path d="M3 8l9 5 9-5"/>)"
        R"(<line x1="12" y1="13" x2="12" y2="21"/>)";
  } else {
    // a magnifying glass
    drawing = R"(<circle cx="11" cy="11" r="8"/><line x1="21" y1="21" x2="16.65" y2="16.65"/>)";
  }
  std::string svg =
      R"(<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)";
  svg.append(drawing);
  svg.append("</svg>");
  return svg;
}

std::string srcBadge(std::string_view kind) {
  if (kind == "repo") return "git+";
  if (kind == "image") return "image";
  return "registry";
}

bool has(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace server
