// What the pages know about an app's upstream: whether a newer version or
// commit exists, or a build is running. The upstream freshness checker owns
// the answers; until it is wired in, the server's `freshOf` is empty and
// every page shows neither an update badge nor a building notice.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace server {

struct Freshness {
  std::string Current;  // what the deployment runs now
  std::string Latest;   // what upstream has (a commit shortened to 7 characters)
  bool UpdateAvailable = false;
  bool Building = false;
};

// The freshness of an app or deployment by name, or nothing when nothing is
// known. Must be safe to call from many request threads at once.
using FreshOf = std::function<std::optional<Freshness>(const std::string& name)>;

}  // namespace server
