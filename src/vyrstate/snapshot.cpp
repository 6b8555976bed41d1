/*
 * Turns the JSON records in an app's snapshots directory into Snapshot values for the page.
 * Snapshots filters directory entries by name and type, decodes each file with parseSnapshot,
 * keeps only the records that decode, and sorts them. Size and VolumeNames format a record for
 * display, and validRestoreName screens a name before a restore request. Nothing is cached between
 * calls.
 */
#include "util/fs.hpp"
#include "vyrstate/snapshot.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "util/path.hpp"
#include "util/strict_json.hpp"
#include "vyrstate/logs.hpp"

namespace vyrstate {

// Thresholds are powers of 1024, with more decimals at the larger units: 2048 gives "2 KiB",
// 1073741824 gives "1.00 GiB".
std::string Snapshot::Size() const {
  const double b = static_cast<double>(Bytes);
  if (b < 1024) return fmt::format("{} B", Bytes);
  if (b < 1048576) return fmt::format("{:.0f} KiB", b / 1024);
  if (b < 1073741824) return fmt::format("{:.1f} MiB", b / 1048576);
  return fmt::format("{:.2f} GiB", b / 1073741824);
}

std::vector<std::string> Snapshot::VolumeNames() const {
  std::vector<std::string> names;
  names.reserve(Volumes.size());
  // std::map keeps its keys in byte order already.
  for (const auto& [name, _] : Volumes) names.push_back(name);
  return names;
}

util::Result<Snapshot> parseSnapshot(std::string_view text) {
  auto doc = util::strict_json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return util::fail("snapshot record is not a json object");
  Snapshot s;
  util::strict_json::Reader reader(*doc);
  reader.get("name", s.Name)
      .get("bytes", s.Bytes)
      .get("app", s.App)
      .get("slot", s.Slot)
      .get("taken", s.Taken)
      .get("image", s.Image)
      .get("volumes", s.Volumes);
  if (auto ok = reader.result(); !ok) return std::unexpected(ok.error());
  // Checked after decoding, because validRestoreName refuses an empty name, so such a record could
  // never be restored.
  if (s.Name.empty()) return util::fail("snapshot record without a name");
  return s;
}

std::vector<Snapshot> Snapshots(const std::string& app, const Paths& paths) {
  namespace fs = std::filesystem;
  std::vector<Snapshot> out;
  std::error_code ec;
  fs::directory_iterator it(util::joinPath(paths.Apps, app, "snapshots"), ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The entry's own type: a link is not a directory here (and reading it
    // decides whether it is a record).
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
    if (name.starts_with(".") || it->path().extension() != ".json") continue;
    auto text = util::readFile(it->path().string());
    if (!text) continue;
    auto snap = parseSnapshot(*text);
    if (snap) out.push_back(std::move(*snap));
  }
  // An error while advancing discards what was read so far, so a listing is either complete or
  // empty.
  if (ec) return {};
  std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) {
    // Taken compares as text: "2025-01-03 09:00" comes before "2025-01-02 10:00".
    if (a.Taken != b.Taken) return a.Taken > b.Taken;
    return a.Name < b.Name;
  });
  return out;
}

bool validRestoreName(std::string_view name) {
  // The length 3 keeps the NUL in the set; a plain literal would end before it.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace vyrstate
