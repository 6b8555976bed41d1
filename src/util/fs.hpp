// File writes the runtime can rely on: a file is written whole under a
// temporary name in its own directory and renamed into place, so a reader
// sees the old bytes or the new ones, never half a file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// Writes `bytes` to `path` via "<dir>/.<name>.tmp" + rename, with the file
// mode `mode` (not narrowed by the umask). The directory must exist.
// `durable` flushes the bytes to disk before the rename; scratch trees that
// are thrown away at restart skip that cost.
enum class Durability { kSynced, kUnsynced };
Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode,
                             Durability durable = Durability::kSynced);

// Creates the directory and its missing parents, each new one with exactly
// `mode` (whatever the umask); existing directories are left as they are.
Result<void> makeDirs(const std::string& path, mode_t mode);

// The whole file, or nothing when it cannot be read or is not a regular file
// (after symbolic links): directories and FIFOs give nothing, without
// blocking.
std::optional<std::string> readFile(const std::string& path);

// Reads at most `limit` bytes from the start of the file.
std::optional<std::string> readFilePrefix(const std::string& path, std::size_t limit);

// The C library's message for errno `err`, starting in lower case
// ("no such file or directory").
std::string errnoText(int err);

}  // namespace util
