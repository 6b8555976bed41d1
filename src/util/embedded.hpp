// Files compiled into the executable at build time: the page templates
// (name "templates/<file>.html") and the browser assets ("assets/<file>").
// The table is built once and read-only; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace util {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

const std::vector<EmbeddedFile>& embeddedFiles();

// The bytes of one embedded file, or nothing when no file has that name.
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace util
