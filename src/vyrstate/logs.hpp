// Log tails: the last lines of the log rings the runtime writes in
// Paths::Logs, one ring per instance ("<app>.<n>.log" plus its rotated
// predecessor "<app>.<n>.log.1").
//
// Everything here reads the files afresh on each call and never writes; the
// runtime may append or rotate meanwhile, which at worst repeats or skips a
// stretch of lines in one answer. Lines are returned exactly as written (a
// carriage return before the line feed stays part of the line). Safe to call
// from any thread. Format: docs/event-log.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrstate/paths.hpp"

namespace vyrstate {

// Limits of the two views: the app page's log section and the log drawer.
inline constexpr std::size_t kSectionLinesPerSlot = 150;
inline constexpr std::size_t kSectionLines = 300;
inline constexpr std::size_t kDrawerLines = 500;

// The last `lines` lines of slot `n` of `app`, oldest first: the rotated file
// followed by the current one, trailing line feeds dropped. Empty when
// neither file holds anything.
std::vector<std::string> LogTail(const std::string& app, std::uint32_t n, std::size_t lines,
                                 const Paths& paths);

// The last `lines` lines over every slot of `app` that has a current log
// file ("<app>.<n>.log"), slots in ascending order; prefixed "<app>.<n> | "
// when more than one slot was found. What the log drawer shows.
std::vector<std::string> LogTailAll(const std::string& app, std::size_t lines, const Paths& paths);

// The tails of the given slots of `app`, each at most `per_slot` lines,
// concatenated in the order given and prefixed "<app>.<n> | " when more than
// one slot is given; the last `total` lines of the whole. The app page's log
// section is LogTailSlots(app, its instances' slots, kSectionLinesPerSlot,
// kSectionLines, paths).
std::vector<std::string> LogTailSlots(const std::string& app, const std::vector<std::uint32_t>& slots,
                                      std::size_t per_slot, std::size_t total, const Paths& paths);

// Pure part of LogTail: the last `lines` lines of `text`, after every trailing
// "\n" is removed; empty for a text of line feeds only.
std::vector<std::string> tailLines(std::string_view text, std::size_t lines);

// Pure part of LogTailAll: the slot of a log file name "<app>.<n>.log" (the
// name matched against "^(.+)\.([0-9]+)\.log$" with the first group equal to
// `app`), or nothing.
std::optional<std::uint32_t> logSlot(const std::string& file_name, const std::string& app);


}  // namespace vyrstate
