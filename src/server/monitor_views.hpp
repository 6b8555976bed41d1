// Template values for the monitoring pages: apps, events, instances,
// snapshots and command hints shaped for the logic-less templates. Every
// colour, label, link and confirmation target is decided here; every URL
// segment that comes from the host's files is percent-encoded here, so the
// templates only place escaped text.
//
// Everything here is pure: the caller reads the files and passes the
// sampler's and the freshness checker's answers in as functions. Safe from
// any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mstch/mstch.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/freshness_view.hpp"
#include "vyrstate/control.hpp"
#include "vyrstate/events.hpp"
#include "vyrstate/instances.hpp"
#include "vyrstate/sample.hpp"
#include "vyrstate/snapshot.hpp"

namespace server {

// One command hint of the app page: a command line for the runtime's tool
// and what it does.
struct command {
  std::string Cmd;
  std::string What;

  bool operator==(const command&) const = default;
};

// The six command hints of an app; the deploy hint names the image path of
// the app's oldest instance.
std::vector<command> commandsFor(const vyrstate::App& app);

// The sampler's display texts of an instance name ("web.2").
using StatsOf = std::function<vyrstate::Stats(const std::string& name)>;

// Text colour class for an app's health dot: green "ok", accent
// "degraded", red otherwise.
const char* healthColour(const std::string& health);

// "/app/<name>" and friends, the name percent-encoded as one path segment.
std::string appHref(const std::string& name);

// The rows of the apps table, with a stack header before the first member
// of each stack. `fresh` (may be empty) adds the "update" badge.
mstch::array appRows(const std::vector<vyrstate::App>& apps, const FreshOf& fresh);

// Label and text colour of an event kind in the feed.
struct EventKind {
  std::string label;
  const char* colour;
};
EventKind eventKind(const std::string& kind);

// The rows of the event feed, in the given order, ages measured at `now`.
mstch::array eventRows(const std::vector<vyrstate::Event>& events,
                       std::chrono::system_clock::time_point now);

// Everything the live block of the app page shows about one app.
struct LiveInput {
  std::string name;  // the app name as asked for (equal to app.Name)
  vyrstate::App app;
  bool writable = false;
  std::optional<vyrstate::CommandResult> last;
  std::vector<vyrstate::Snapshot> snapshots;
  std::optional<Freshness> fresh;
  std::chrono::system_clock::time_point now;
};

// The template values of the live block ("instances" and "snapshots").
mstch::map liveView(const LiveInput& in, const StatsOf& stats);

// Log lines as the text of one <pre>: each line followed by a line feed.
std::string logText(const std::vector<std::string>& lines);

// The command hint rows of the app page.
mstch::array commandRows(const std::vector<command>& commands);

}  // namespace server
