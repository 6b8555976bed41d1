// Snapshot records: one JSON file per volume snapshot the runtime took of an
// app, in "<Apps>/<app>/snapshots/". The dashboard only reads them (a
// "snapshot" control request makes the runtime write one; a "restore" request
// names one back). Format: docs/control-protocol.md.
//
// Snapshots reads the directory afresh on every call and skips unreadable or
// malformed records one by one. Everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "vyrstate/paths.hpp"

namespace vyrstate {

struct Snapshot {
  std::string Name;    // "name": what a restore request sends back; never empty
  std::int64_t Bytes = 0;  // "bytes": total size
  std::string App;     // "app"
  std::uint32_t Slot = 0;  // "slot": the instance the volumes were taken from
  std::string Taken;   // "taken": shown verbatim; the sort key
  std::string Image;   // "image"
  std::map<std::string, std::string> Volumes;  // "volumes": volume name → text

  bool operator==(const Snapshot&) const = default;

  // "1023 B", "1 KiB", "1.0 MiB", "1.00 GiB".
  std::string Size() const;
  // The volume names in ascending byte order.
  std::vector<std::string> VolumeNames() const;
};

// The app's snapshot records, newest first (Taken descending as text; equal
// Taken by name). Empty when the directory is missing or unreadable. Read are
// the entries that are not directories, end in ".json" and do not begin
// with ".".
std::vector<Snapshot> Snapshots(const std::string& app, const Paths& paths);

// Decodes one record; an error for invalid JSON, a value that does not fit
// its field, or an empty name.
util::Result<Snapshot> parseSnapshot(std::string_view text);

// Whether `name` may be sent in a restore request: not empty, and without
// "/", "\" or NUL. It is not compared with the listed snapshots.
bool validRestoreName(std::string_view name);

}  // namespace vyrstate
