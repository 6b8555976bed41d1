/*
 * Reads the settings through an injected lookup, so tests can pass their own function in place of
 * realGetenv. A variable replaces its field's default only when the lookup returns a value.
 */
#include "server/settings.hpp"

#include <cstdlib>

#include "util/fs.hpp"
#include "vyrstate/paths.hpp"

namespace server {

std::optional<std::string> realGetenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An empty variable counts as unset, so "PORT=" keeps the default "7070".
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

Settings readSettings(const Getenv& getenv) {
  Settings s;
  if (auto v = getenv("PORT")) s.port = *v;
  if (auto v = getenv("DATA_DIR")) s.data_dir = *v;
  // Any other value, such as "yes" or "TRUE", leaves mock false.
  if (auto v = getenv("MOCK")) s.mock = (*v == "1" || *v == "true");
  if (auto v = getenv("TMPDIR")) s.tmp_dir = *v;
  if (auto v = getenv("MOCK_ZONE")) s.mock_zone = *v;
  if (auto v = getenv("MOCK_GIT_HTTPS")) s.mock_git_https = *v;
  if (auto v = getenv("MOCK_GIT_SSH")) s.mock_git_ssh = *v;
  return s;
}

std::string defaultDataDir() {
  if (vyrstate::dirExists("/data")) return "/data";
  (void)util::makeDirs(".vyr-dashboard-data", 0700);
  return ".vyr-dashboard-data";
}

}  // namespace server
