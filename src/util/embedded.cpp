#include "util/embedded.hpp"

namespace util {

// Scans the table in order, so the first file with exactly that name wins.
std::optional<std::string_view> embeddedFile(std::string_view name) {
  for (const auto& file : embeddedFiles())
    if (file.name == name) return file.bytes;
  return std::nullopt;
}

}  // namespace util
