// The name rules handlers check before a name reaches a path or a request
// file: app names, instance slots and help topics. Patterns are compiled once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace server {

// Lowercase letters, digits and "-", not starting with "-":
// "^[a-z0-9][a-z0-9-]*$".
bool validAppName(std::string_view name);

// An unsigned 32-bit decimal number (digits only), or nothing.
std::optional<std::uint32_t> parseSlot(std::string_view text);

// One of the help pane's topics: "fleet", "host", "source", "registry", "env".
bool knownHelpTopic(std::string_view topic);

}  // namespace server
