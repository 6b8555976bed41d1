// The process log: one line per message on standard error, prefixed with the
// local time as "YYYY/MM/DD HH:MM:SS ". Safe from any thread (one write per
// line).
#pragma once

#include <string_view>

namespace util {

void logLine(std::string_view message);

// Logs the message and ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace util
