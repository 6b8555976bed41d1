// The simulated host's file routines and the small texts it writes in the
// runtime's formats: deployment status records, event log lines, control
// results, TOML basic strings and the "HH:MM:SS" stamp of its log lines.
//
// writeFile replaces a file by writing it whole under ".<name>.tmp" in the
// same directory and renaming it into place, so the dashboard, which reads
// these files while the simulated host rewrites them, never meets half a
// state file, an emptied CPU counter or a truncated result. No fsync: the
// tree is wiped at every start, so durability buys nothing. appendFile adds
// bytes at the end with one write, as the runtime's logs grow.
//
// Everything here is stateless and safe from any thread; the render
// functions are pure. Formats: docs/demo-host.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "vyrstate/control.hpp"
#include "vyrstate/events.hpp"

namespace vyrstate {

// Creates the parent directories (mode 0755) and replaces `path` with
// `bytes` (mode 0644) through a temporary name and a rename.
util::Result<void> putFile(const std::string& path, std::string_view bytes);

// putFile with every error ignored: after start-up a failed write of the
// simulated host is simply lost.
void writeFile(const std::string& path, std::string_view bytes);

// Appends `bytes` to `path` with one write, creating the file with mode 0644
// (the directory must exist). Every error is ignored.
void appendFile(const std::string& path, std::string_view bytes);

// The local time of `now` as "HH:MM:SS" (24-hour clock).
std::string stamp(std::chrono::system_clock::time_point now);

// A deployment or fleet status file: {"ok":…,"detail":…,"ts":…}, compact.
std::string renderStatus(bool ok, std::string_view detail, std::int64_t ts);

// One event log line without its line feed: {"ts":…,"app":…,"event":…,"detail":…}.
std::string renderEventLine(const Event& event);

// A "last-result" file: {"command":…,"ok":…,"detail":…,"ts":…}, compact.
std::string renderCommandResult(const CommandResult& result);

// A TOML basic string: double quotes, with `"`, `\` and control characters
// escaped (\n, \t, \r, others as \uXXXX).
std::string tomlString(std::string_view value);

// A scale request's count: the text with white space around it removed, a
// decimal integer with an optional leading "+" or "-". Nothing when it is not
// one or does not fit 64 bits.
std::optional<std::int64_t> parseCount(std::string_view text);

}  // namespace vyrstate
