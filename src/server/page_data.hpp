// pageData: the one view model every template is executed with. Handlers
// fill the fields their template reads; `render` sets Version and Section.
// Subsystem view code adds its own structured values (lists of apps,
// instances, deployments...) to `view`, already shaped for the templates, so
// the templates stay free of logic.
#pragma once

#include <cstdint>
#include <mstch/mstch.hpp>
#include <string>

namespace server {

struct pageData {
  bool Authed = false;
  std::string Version;
  std::string Section;
  std::string Error;
  std::string AppName;
  std::uint32_t Slot = 0;
  mstch::map view;  // further template values, by name
};

// The template context: the fields above by name, the navigation list, and
// every entry of `view`.
mstch::map toContext(pageData data);

}  // namespace server
