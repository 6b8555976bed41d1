// The control channel: how the dashboard asks the runtime to act on an app.
//
// Requests are small files dropped into the app's control directory
// "<Apps>/<app>/control/"; the file's name is the command ("scale",
// "restart", "snapshot", "restore", "exec") and its content the argument.
// The runtime takes (removes) each request, acts on it, and rewrites
// "last-result" with the outcome as JSON. For "exec" it also opens the unix
// socket "term-<id>.sock" beside it. Format: docs/control-protocol.md.
//
// Every request is written whole to ".<name>.tmp" and renamed into place, so
// the runtime never sees half a request; a request of the same name still
// waiting is replaced (the last writer wins). Nothing here keeps state: each
// call reads or writes the files afresh, and all functions are safe to call
// from several threads at once without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "vyrstate/paths.hpp"

namespace vyrstate {

// The outcome of the most recent command for an app, as the runtime writes
// it to "last-result".
struct CommandResult {
  std::string Command;  // "command": the command the result is for
  bool OK = false;      // "ok"
  std::string Detail;   // "detail": short human-readable outcome
  std::int64_t TS = 0;  // "ts": Unix seconds

  bool operator==(const CommandResult&) const = default;

  // "<command>: ok (<detail>)" or "<command>: failed (<detail>)".
  std::string String() const;
};

// "<Apps>/<app>/control".
std::string controlDir(const std::string& app, const Paths& paths);

// Whether requests can be submitted for `app`: the Apps directory is really
// provided by the host (grantMounted), and the control directory can be
// created (mode 0755, it stays) and written (an empty ".probe" file is
// written and removed again). Every failure answers false.
bool ControlWritable(const std::string& app, const Paths& paths);

// Writes the request `name` with `content` (mode 0644) into the app's control
// directory, creating the directory (0755) when missing. Errors carry the
// system's message. `app` and `name` must each be one plain path element.
util::Result<void> SubmitControl(const std::string& app, const std::string& name,
                                 std::string_view content, const Paths& paths);

// Writes the "exec" request "<slot> <id>" for a terminal: `slot` is the
// instance number, `id` the terminal id (24 lower-case hex characters).
util::Result<void> SubmitExec(const std::string& app, std::uint32_t slot, const std::string& id,
                              const Paths& paths);

// The request text of an "exec" request.
std::string execRequest(std::uint32_t slot, const std::string& id);

// The app's "last-result"; nothing when it is missing, unreadable or not a
// valid record.
std::optional<CommandResult> LastResult(const std::string& app, const Paths& paths);

// Decodes a "last-result" text (strict JSON rules; unknown keys ignored,
// missing keys zero).
util::Result<CommandResult> parseCommandResult(std::string_view text);

// "<Apps>/<app>/control/term-<id>.sock". Touches nothing on disk.
std::string TermSocket(const std::string& app, const std::string& id, const Paths& paths);

// A scale count as the scale action accepts it: a signed decimal integer
// (a leading "+" or "-" allowed) from 1 to 100. The request then carries the
// text exactly as given.
bool validScaleCount(std::string_view text);

}  // namespace vyrstate
