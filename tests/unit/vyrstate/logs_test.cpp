/*
 * Tests the log readers: LogTail for one instance slot, LogTailSlots for the app page's section,
 * LogTailAll for the drawer, plus the file-name parser logSlot and the line splitter tailLines.
 * Each table row in Rings gets a fresh logs directory, has its files written into it, and then
 * calls a reader through a lambda built by tail, section or drawer. The rows fix the rules: a
 * rotated ".log.1" file is read before the current ".log", limits count lines from the end, and
 * output from more than one slot carries an "<app>.<slot> | " prefix.
 */
#include "vyrstate/logs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace {

using vyrstate::Paths;
using Lines = std::vector<std::string>;

// "<prefix>1\n" .. "<prefix><count>\n".
std::string numbered(const std::string& prefix, int count) {
  std::string out;
  // Every line ends in a line feed, so a reader sees exactly count complete lines; a count of 0 or
  // less gives an empty string.
  for (int i = 1; i <= count; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// "<label><prefix><from>" .. "<label><prefix><to>".
Lines range(const std::string& label, const std::string& prefix, int from, int to) {
  Lines out;
  // For example range("web.1 | ", "a", 51, 200) gives the 150 entries "web.1 | a51" through "web.1
  // | a200"; from greater than to gives none.
  for (int i = from; i <= to; ++i) out.push_back(label + prefix + std::to_string(i));
  return out;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  // Parts are joined in argument order, so the expected list names the slots in the order the
  // reader must emit them.
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One table row: the files are written into the logs directory first, then call runs with Paths
// whose Logs points at that directory, and its result must equal want.
struct RingCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // relative to Logs
  std::function<Lines(const Paths&)> call;
  Lines want;
};

auto tail(std::string app, std::uint32_t n, std::size_t lines) {
  // Captures by value so the lambda stays valid after the arguments are gone; n is the slot and
  // lines the limit.
  return [=](const Paths& p) { return vyrstate::LogTail(app, n, lines, p); };
}
auto drawer(std::string app, std::size_t lines = vyrstate::kDrawerLines) {
  // Without a limit the drawer's own kDrawerLines is used, as the real drawer does.
  return [=](const Paths& p) { return vyrstate::LogTailAll(app, lines, p); };
}
// The app page's log section for the instances with these slots.
auto section(std::string app, std::vector<std::uint32_t> slots) {
  return [=](const Paths& p) {
    return vyrstate::LogTailSlots(app, slots, vyrstate::kSectionLinesPerSlot, vyrstate::kSectionLines, p);
  };
}

TEST(LogTail, Rings) {
  // Worked limits: "last lines only" asks for 4 lines over r1..r3 then c1..c3 and gets r3, c1, c2,
  // c3, so the rotated file fills in only what the current one lacks. The drawer rows show that
  // only a current ".log" name makes a slot known, that slots sort by number (9 before 10), that
  // "web" must be followed by a dot and digits (so webapp and a.b are not taken), and that
  // "web.01" is the same slot as "web.1" and is read once.
  const std::vector<RingCase> cases = {
      {"rotated file first, then current", {{"web.1.log.1", "a\nb\n"}, {"web.1.log", "c\n"}},
       tail("web", 1, 150), {"a", "b", "c"}},
      {"the two files are joined byte for byte", {{"web.1.log.1", "a\nb"}, {"web.1.log", "c\n"}},
       tail("web", 1, 150), {"a", "bc"}},
      {"trailing blank lines dropped, inner ones kept", {{"web.1.log", "a\n\nb\n\n\n"}},
       tail("web", 1, 150), {"a", "", "b"}},
      {"carriage returns and escapes stay", {{"web.1.log", "a\r\n\x1b[31mred\x1b[0m\n"}},
       tail("web", 1, 150), {"a\r", "\x1b[31mred\x1b[0m"}},
      {"no files", {}, tail("web", 1, 150), {}},
      {"only line feeds", {{"web.1.log", "\n\n\n"}}, tail("web", 1, 150), {}},
      {"last lines only", {{"web.1.log.1", numbered("r", 3)}, {"web.1.log", numbered("c", 3)}},
       tail("web", 1, 4), {"r3", "c1", "c2", "c3"}},
      {"other slot untouched", {{"web.2.log", "x\n"}}, tail("web", 1, 150), {}},
      {"section: two slots of 200 lines keep 150 each, prefixed",
       {{"web.1.log", numbered("a", 200)}, {"web.2.log", numbered("b", 200)}},
       section("web", {1, 2}),
       concat({range("web.1 | ", "a", 51, 200), range("web.2 | ", "b", 51, 200)})},
      {"section: three slots of 150 lines keep the last 300",
       {{"web.1.log", numbered("a", 150)}, {"web.2.log", numbered("b", 150)},
        {"web.3.log", numbered("c", 150)}},
       section("web", {1, 2, 3}),
       concat({range("web.2 | ", "b", 1, 150), range("web.3 | ", "c", 1, 150)})},
      {"section: one instance is not prefixed", {{"web.1.log", "x\n"}}, section("web", {1}), {"x"}},
      {"section: a running instance with only a rotated file", {{"web.1.log.1", "old\n"}},
       section("web", {1}), {"old"}},
      {"drawer: every slot with a log file, prefixed",
       {{"web.1.log", "one\n"}, {"web.3.log.1", "three-old\n"}, {"web.3.log", "three\n"}},
       drawer("web"), {"web.1 | one", "web.3 | three-old", "web.3 | three"}},
      {"drawer: slots in numeric order", {{"web.10.log", "ten\n"}, {"web.9.log", "nine\n"}},
       drawer("web"), {"web.9 | nine", "web.10 | ten"}},
      {"drawer: web does not take webapp's logs", {{"web.1.log", "w\n"}, {"webapp.1.log", "x\n"}},
       drawer("web"), {"w"}},
      {"drawer: an app named with a dot", {{"a.b.2.log", "ab\n"}, {"a.2.log", "a\n"}}, drawer("a.b"),
       {"ab"}},
      {"drawer: only a rotated file finds no slot", {{"web.1.log.1", "old\n"}}, drawer("web"), {}},
      {"drawer: the limit applies to the whole",
       {{"web.1.log", numbered("a", 3)}, {"web.2.log", numbered("b", 3)}}, drawer("web", 4),
       {"web.1 | a3", "web.2 | b1", "web.2 | b2", "web.2 | b3"}},
      {"drawer: one slot written two ways is read once", {{"web.1.log", "x\n"}, {"web.01.log", "y\n"}},
       drawer("web"), {"x"}},
  };
  for (const auto& c : cases) {
    // Each row has its own temp dir, so files from one row never show up in the next.
    testsupport::TempDir dir;
    Paths paths;
    paths.Logs = (dir.path() / "logs").string();
    // The directory exists even for the "no files" row, so that row tests an empty directory; a
    // missing one is tested separately below.
    std::filesystem::create_directories(paths.Logs);
    // The names are relative to Logs, and the temp dir writes relative to its root, hence the
    // "logs/" prefix.
    for (const auto& [name, content] : c.files) dir.write("logs/" + name, content);
    EXPECT_EQ(c.call(paths), c.want) << c.name;
  }
}

// A logs path that does not exist is not an error: both readers just return no lines.
TEST(LogTail, MissingLogsDirectoryIsEmpty) {
  Paths paths;
  paths.Logs = "/nonexistent/vyr/logs";
  EXPECT_TRUE(vyrstate::LogTailAll("web", 500, paths).empty());
  EXPECT_TRUE(vyrstate::LogTail("web", 1, 150, paths).empty());
}

// A FIFO under the current log's name is skipped, since opening one for reading waits for a
// writer; the rotated file is still read.
TEST(LogTail, FifoIsNotRead) {
  testsupport::TempDir dir;
  Paths paths;
  paths.Logs = dir.path().string();
  // ASSERT stops the test if the FIFO cannot be made, so the expectation below always runs against
  // a real FIFO.
  ASSERT_EQ(::mkfifo((dir.path() / "web.1.log").c_str(), 0644), 0);
  dir.write("web.1.log.1", "old\n");
  EXPECT_EQ(vyrstate::LogTail("web", 1, 150, paths), Lines{"old"});
}

// logSlot accepts only "<app>.<digits>.log" with the exact app before the dot. Leading zeros are
// allowed, the value must fit in 32 bits (4294967295 fits, 4294967296 does not), and rotated,
// empty or non-digit slots give nullopt.
TEST(LogSlot, NamePattern) {
  struct Case {
    const char* file;
    const char* app;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"web.1.log", "web", 1},
      {"web.01.log", "web", 1},
      {"web.4294967295.log", "web", 4294967295u},
      {"web.4294967296.log", "web", std::nullopt},  // does not fit
      {"web.1.log.1", "web", std::nullopt},
      {"web.x.log", "web", std::nullopt},
      {"web..log", "web", std::nullopt},
      {".1.log", "", std::nullopt},
      {"webapp.1.log", "web", std::nullopt},
      {"a.b.7.log", "a.b", 7},
      {"a.b.7.log", "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vyrstate::logSlot(c.file, c.app), c.want) << c.file << " / " << c.app;
}

TEST(TailLines, ZeroLinesIsEmpty) {
  // A limit of 0 gives nothing even when there are lines. A leading line feed makes an empty first
  // line that counts toward the limit: "\na" with 2 gives {"", "a"}, and with 1 only {"a"}.
  EXPECT_TRUE(vyrstate::tailLines("a\nb\n", 0).empty());
  EXPECT_EQ(vyrstate::tailLines("\na", 2), (Lines{"", "a"}));
  EXPECT_EQ(vyrstate::tailLines("\na", 1), (Lines{"a"}));
}

}  // namespace
