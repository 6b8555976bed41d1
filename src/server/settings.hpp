// The process settings, read once at start from the environment (an empty
// value counts as unset). The dashboard has no configuration file.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace server {

using Getenv = std::function<std::optional<std::string>(const std::string&)>;

// The real environment; empty values are reported as unset.
std::optional<std::string> realGetenv(const std::string& name);

struct Settings {
  std::string port = "7070";  // used as given: the listener reports a bad one
  std::string data_dir;       // DATA_DIR, or "" when unset
  bool mock = false;          // MOCK is exactly "1" or "true"
  std::string tmp_dir = "/tmp";
  // The simulated host's public names: its zone (test.<zone>, dash.<zone>)
  // and the code host its deployments clone from.
  std::string mock_zone = "example.com";
  std::string mock_git_https = "https://github.com";
  std::string mock_git_ssh = "git@github.com";
};

Settings readSettings(const Getenv& getenv);

// "/data" when that is a directory; otherwise ".vyr-dashboard-data" in the
// working directory, created (mode 0700) if missing, failures ignored.
std::string defaultDataDir();

}  // namespace server
