/*
 * Reads an app's per-slot log rings, "<Logs>/<app>.<n>.log" plus the older "<app>.<n>.log.1", and
 * returns their last lines. LogTail joins the two files of one slot and cuts the result with
 * tailLines. LogTailSlots merges several slots, labelling each line "app.n | " and applying a
 * total limit. LogTailAll finds the slots from file names through logSlot and hands them to
 * LogTailSlots. Missing files and unreadable directories give fewer lines or none rather than
 * errors.
 */
#include "util/fs.hpp"
#include "vyrstate/logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <re2/re2.h>

#include "util/path.hpp"

namespace vyrstate {

namespace {

std::string ringFile(const std::string& app, std::uint32_t n, const Paths& paths) {
  // For example, app web and slot 2 give <Logs>/web.2.log.
  return util::joinPath(paths.Logs, app + "." + std::to_string(n) + ".log");
}

// Keeps the last `total` lines of `lines`.
void keepLast(std::vector<std::string>& lines, std::size_t total) {
  // Lines are dropped from the front, so the newest lines at the end survive.
  if (lines.size() > total) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(total));
}

}  // namespace


std::vector<std::string> tailLines(std::string_view text, std::size_t lines) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Trailing line feeds are dropped first, so a file ending in "\n" yields no empty last line;
  // zero lines or an empty text gives nothing.
  if (text.empty() || lines == 0) return {};
  // The last `lines` lines begin after the `lines`-th line feed from the end
  // (or at the start when there are fewer); found walking back, so a large
  // ring is not split whole for a short tail.
  std::size_t start = 0;
  std::size_t pos = text.size();
  for (std::size_t i = 0; i < lines; ++i) {
    // Trace for "a\nb\nc" and 2 lines: from pos 5 the feed at 3 is found, then the one at 1, so
    // start is 2 and the result is "b", "c". Asking for 5 lines runs out of feeds and starts at 0.
    std::size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    if (nl == std::string_view::npos) {
      pos = std::string_view::npos;
      break;
    }
    pos = nl;
  }
  if (pos != std::string_view::npos) start = pos + 1;
  std::vector<std::string> out;
  std::string_view rest = text.substr(start);
  for (;;) {
    std::size_t nl = rest.find('\n');
    // Empty lines inside the text are kept as empty strings.
    out.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::uint32_t> logSlot(const std::string& file_name, const std::string& app) {
  static const RE2 kLogName(R"(^(.+)\.([0-9]+)\.log$)");
  std::string name_part, slot_part;
  // The greedy (.+) takes everything up to the last ".<digits>.log", so "my.app.3.log" gives the
  // name "my.app" and the slot "3".
  if (!RE2::FullMatch(file_name, kLogName, &name_part, &slot_part)) return std::nullopt;
  if (name_part != app) return std::nullopt;
  std::uint32_t slot = 0;
  auto [end, ec] = std::from_chars(slot_part.data(), slot_part.data() + slot_part.size(), slot);
  // Digits beyond the uint32 range fail from_chars; leading zeros are accepted, so "web.007.log"
  // is slot 7.
  if (ec != std::errc() || end != slot_part.data() + slot_part.size()) return std::nullopt;
  return slot;
}

std::vector<std::string> LogTail(const std::string& app, std::uint32_t n, std::size_t lines,
                                 const Paths& paths) {
  const std::string f = ringFile(app, n, paths);
  // The rotated ".1" file comes first so the text is in time order; a missing file counts as
  // empty.
  std::string text = util::readFile(f + ".1").value_or("");
  text += util::readFile(f).value_or("");
  return tailLines(text, lines);
}

std::vector<std::string> LogTailSlots(const std::string& app, const std::vector<std::uint32_t>& slots,
                                      std::size_t per_slot, std::size_t total, const Paths& paths) {
  // A single slot's lines stay unlabelled; with several slots, each line carries a label such as
  // "web.2 | " so the merged lines remain attributable.
  const bool prefix = slots.size() > 1;
  std::vector<std::string> out;
  for (std::uint32_t slot : slots) {
    std::vector<std::string> tail = LogTail(app, slot, per_slot, paths);
    const std::string label = app + "." + std::to_string(slot) + " | ";
    for (auto& line : tail) out.push_back(prefix ? label + line : std::move(line));
  }
  // Slots are appended in the given order, so the total limit removes lines of the first slots
  // first.
  keepLast(out, total);
  return out;
}

std::vector<std::string> LogTailAll(const std::string& app, std::size_t lines, const Paths& paths) {
  std::error_code ec;
  std::filesystem::directory_iterator it(paths.Logs, ec);
  // An unreadable Logs directory, or an error while iterating it, gives no lines at all rather
  // than a partial slot list.
  if (ec) return {};
  std::vector<std::uint32_t> slots;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (auto slot = logSlot(it->path().filename().string(), app)) slots.push_back(*slot);
  }
  if (ec) return {};
  std::sort(slots.begin(), slots.end());
  // "web.1.log" and "web.01.log" name the same slot; read its ring once.
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  // Both each slot's tail and the merged result are limited to `lines`.
  return LogTailSlots(app, slots, lines, lines, paths);
}

}  // namespace vyrstate
