/*
 * Tests the file helpers and record renderers behind the mock: putFile, writeFile and appendFile,
 * the JSON lines for statuses, events and command results, TOML basic-string quoting, parseCount
 * for scale requests and the HH:MM:SS stamp. The IO tests run under the MockFilesIO fixture, which
 * sets a strict umask, so the exact 0644 and 0755 modes they assert can only come from the helpers
 * setting them. The remaining tests are pure string functions checked against tables.
 */
#include "vyrstate/mock_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, and drops
  // the file type, so comparing with 0644 is exact. A failed stat is reported, and the zeroed st
  // then yields 0.
  return st.st_mode & 07777;
}

// Modes are exact whatever the umask: the test runs with a strict one.
class MockFilesIO : public ::testing::Test {
 protected:
  // umask returns the previous mask, which TearDown puts back so later tests in the process are
  // not affected.
  void SetUp() override { old_umask_ = ::umask(077); }
  void TearDown() override { ::umask(old_umask_); }
  // gtest builds a new fixture for each test, so every test gets its own empty temp dir.
  testsupport::TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(MockFilesIO, PutFileMakesParentsAndReplacesWhole) {
  const fs::path file = dir_.path() / "a" / "b" / "cpu.stat";
  // The first write must create both missing parents a and b.
  ASSERT_TRUE(vyrstate::putFile(file.string(), "usage_usec 123456789\n"));
  ASSERT_TRUE(vyrstate::putFile(file.string(), "usage_usec 1\n"));
  // The second, shorter content replaces the first whole; no tail of "123456789" is left behind.
  EXPECT_EQ(testsupport::readFile(file), "usage_usec 1\n");
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(modeOf(dir_.path() / "a"), 0755u);
  EXPECT_EQ(modeOf(dir_.path() / "a" / "b"), 0755u);
  // Nothing but the file is left in its directory: the temporary name is gone.
  int entries = 0;
  // Counts every entry in b, so any leftover temporary file from the write would raise the count
  // above 1.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(MockFilesIO, PutFileNeverTruncatesTheFileReadersHold) {
  // A reader that opened the old file keeps reading the old bytes whole: the
  // new bytes arrive as a new file renamed over the name, not by truncating
  // and rewriting the old one in place.
  const fs::path file = dir_.write("state.json", "{\"app\":\"web\",\"n\":1}");
  const fs::path held = dir_.path() / "held";
  // The hard link shares the old inode. If putFile truncated and rewrote in place, held would show
  // n:2 as well.
  fs::create_hard_link(file, held);
  ASSERT_TRUE(vyrstate::putFile(file.string(), "{\"app\":\"web\",\"n\":2}"));
  EXPECT_EQ(testsupport::readFile(held), "{\"app\":\"web\",\"n\":1}");
  EXPECT_EQ(testsupport::readFile(file), "{\"app\":\"web\",\"n\":2}");
}

TEST_F(MockFilesIO, PutFileReportsWhatWriteFileIgnores) {
  dir_.write("plain", "x");
  // The parent "plain" is a regular file, so no directory can be created at that path.
  const std::string under_file = (dir_.path() / "plain" / "f").string();
  auto r = vyrstate::putFile(under_file, "y");
  ASSERT_FALSE(r);
  // The error message carries the system's reason, and the test looks for its text.
  EXPECT_NE(r.error().message.find("not a directory"), std::string::npos) << r.error().message;
  vyrstate::writeFile(under_file, "y");  // no throw, no file
  // The failed writes leave the existing file as it was.
  EXPECT_EQ(testsupport::readFile(dir_.path() / "plain"), "x");
}

TEST_F(MockFilesIO, AppendFileCreatesThenAppends) {
  const fs::path log = dir_.path() / "web.1.log";
  // The first call creates the file and the second adds to its end.
  vyrstate::appendFile(log.string(), "one\n");
  vyrstate::appendFile(log.string(), "two\n");
  EXPECT_EQ(testsupport::readFile(log), "one\ntwo\n");
  EXPECT_EQ(modeOf(log), 0644u);
  // The directory is not created for it.
  vyrstate::appendFile((dir_.path() / "missing" / "x.log").string(), "z");
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

// Records are compact JSON with their keys in a fixed order. A negative ts is written as is, and
// quotes inside a value are escaped with a backslash.
TEST(MockFiles, RenderedRecords) {
  EXPECT_EQ(vyrstate::renderStatus(true, "synced @ c0589b10fb1e — 3 managed", 1700000000),
            R"({"ok":true,"detail":"synced @ c0589b10fb1e — 3 managed","ts":1700000000})");
  EXPECT_EQ(vyrstate::renderEventLine({-5, "web", "scale", "1 -> \"2\""}),
            R"({"ts":-5,"app":"web","event":"scale","detail":"1 -> \"2\""})");
  EXPECT_EQ(vyrstate::renderCommandResult({"scale", false, "bad count", 42}),
            R"({"command":"scale","ok":false,"detail":"bad count","ts":42})");
  // A name that is not UTF-8 still gives a valid line.
  EXPECT_EQ(vyrstate::renderEventLine({1, "a\xff", "deploy", ""}),
            "{\"ts\":1,\"app\":\"a\xef\xbf\xbd\",\"event\":\"deploy\",\"detail\":\"\"}");
}

TEST(MockFiles, TomlBasicStrings) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"npm ci && npm run build", R"("npm ci && npm run build")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("x\x01y\x7f", 4), R"("x\u0001y\u007f")"},
      {"dash — ok", "\"dash — ok\""},
  };
  for (const auto& c : cases) EXPECT_EQ(vyrstate::tomlString(c.in), c.out) << c.in;
}

// parseCount allows surrounding whitespace, at most one leading sign, leading zeros and the full
// int64 range. It gives nullopt for empty or blank text, non-digits, a decimal point, two signs, a
// lone sign, inner spaces, hex and values past INT64_MAX.
TEST(MockFiles, ScaleCounts) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"3", 3},
      {" 3\n", 3},
      {"+7", 7},
      {"05", 5},
      {"0", 0},
      {"-2", -2},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"2.5", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vyrstate::parseCount(c.text), c.want) << '"' << c.text << '"';
}

TEST(MockFiles, StampIsLocalClockTime) {
  // The 900 ms fraction must not round the stamp up to the next second.
  auto t = std::chrono::system_clock::from_time_t(1735819205) + std::chrono::milliseconds(900);
  std::time_t tt = 1735819205;
  std::tm local{};
  // The expected text is built with localtime_r under the same time zone, so the test holds in
  // whatever zone it runs.
  localtime_r(&tt, &local);
  // 16 bytes hold the 8 characters of HH:MM:SS plus the terminating NUL.
  char want[16];
  std::strftime(want, sizeof want, "%H:%M:%S", &local);
  EXPECT_EQ(vyrstate::stamp(t), want);
  EXPECT_EQ(vyrstate::stamp(t).size(), 8u);
}

}  // namespace
