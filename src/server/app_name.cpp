/*
 * Matches an app name against the anchored pattern, compiled once on first call.
 */
#include "server/app_name.hpp"

#include <re2/re2.h>

namespace server {

bool validAppName(std::string_view name) {
  static const RE2 kAppName("^[a-z0-9][a-z0-9-]*$");
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), kAppName);
}

}  // namespace server
