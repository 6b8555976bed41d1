// The app-name pattern "^[a-z0-9][a-z0-9-]*$": lower-case letters, digits
// and "-", not starting with "-". Side panes that are opened by name (the log
// drawer, the terminal) refuse any other name before touching a file, since
// they look the name up on disk without checking it against the running apps.
// Pure and safe from any thread.
#pragma once

#include <string_view>

namespace server {

bool validAppName(std::string_view name);

}  // namespace server
