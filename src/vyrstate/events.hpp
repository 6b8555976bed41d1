// The host's event log: what the runtime did (deploys, scales, restarts,
// crash respawns, snapshots, restores), one JSON object per line in
// "<Apps>/events.log" with the older lines in "events.log.1". Format:
// docs/event-log.md.
//
// Events reads both files afresh on every call; a malformed line is skipped
// on its own. The runtime may append or rotate meanwhile, which at worst
// shows an event twice or misses one in a single answer. Everything here is
// safe to call from any thread; the overloads taking `now` fix the clock for
// tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "vyrstate/paths.hpp"

namespace vyrstate {

struct Event {
  std::int64_t TS = 0;  // "ts": Unix seconds
  std::string App;      // "app"
  std::string Event;    // "event": the kind, for example "deploy" or "instance-restart"
  std::string Detail;   // "detail": free text from the runtime

  bool operator==(const struct Event&) const = default;

  // age(TS).
  std::string Age() const;
  std::string Age(std::chrono::system_clock::time_point now) const;
  // The app whose logs belong to this event: "<app>-builder" when Detail
  // names that builder app, otherwise the app.
  std::string LogTarget() const;
};

// The newest events, newest first, at most `n`; only those of `app` unless it
// is empty. The filter applies before the limit.
std::vector<struct Event> Events(const std::string& app, std::size_t n, const Paths& paths);

// The relative age of a Unix-seconds time: "0s".."119s", "2m".."119m",
// "2h".."47h", then days ("3d"); "-" for a time in the future.
std::string age(std::int64_t ts);
std::string age(std::int64_t ts, std::chrono::system_clock::time_point now);

// Decodes one line; an error for invalid JSON, a value that does not fit its
// field, or an empty "event".
util::Result<struct Event> parseEvent(std::string_view line);

// Pure part of Events: appends the events of `text` (one per line, in file
// order) to `out`, keeping only those of `app` unless it is empty.
void collectEvents(std::string_view text, const std::string& app, std::vector<struct Event>& out);

}  // namespace vyrstate
