// Small helpers the view code uses while shaping template values: the source
// kind icons and badges of the deploy pages, and predicates the templates
// cannot express themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server {

// True when the name ends in "-builder" (a name of exactly "-builder" too):
// the runtime runs an app's source build as "<app>-builder".
bool isBuilder(std::string_view name);

// An inline 16×16 SVG drawing for a source kind ("repo", "registry",
// "image", "docker"; anything else gets the magnifying glass). Trusted
// markup: templates insert it unescaped.
std::string srcIconSVG(std::string_view kind);

// "repo" → "git+", "image" → "image", anything else → "registry".
std::string srcBadge(std::string_view kind);

inline long long inc(long long n) { return n + 1; }

// True when `text` equals one element of `list` exactly.
bool has(const std::vector<std::string>& list, std::string_view text);

}  // namespace server
