/*
 * Name checks used by handlers: an anchored app-name pattern, a strict decimal slot parser and a
 * fixed list of help topics.
 */
#include "server/names.hpp"

#include <re2/re2.h>

#include <array>
#include <charconv>

namespace server {

bool validAppName(std::string_view name) {
  static const re2::RE2 kAppName("^[a-z0-9][a-z0-9-]*$");
  return re2::RE2::FullMatch(name, kAppName);
}

std::optional<std::uint32_t> parseSlot(std::string_view text) {
  // Only digits pass, so "+1", " 1" and the empty string fail. from_chars then rejects overflow
  // such as "4294967296", while "007" gives 7.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool knownHelpTopic(std::string_view topic) {
  static constexpr std::array<std::string_view, 5> kTopics = {"fleet", "host", "source",
                                                              "registry", "env"};
  for (auto t : kTopics)
    if (t == topic) return true;
  return false;
}

}  // namespace server
