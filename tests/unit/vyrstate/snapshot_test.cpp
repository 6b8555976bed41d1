/*
 * Unit tests for snapshot listing, size formatting, volume-name ordering and restore-name
 * validation. SnapshotsTest points Paths.Apps at a fresh temporary directory and writes JSON
 * records under apps/web/snapshots before calling Snapshots for an app. The helpers reduce results
 * to names and build minimal records. The Size and VolumeNames tests fill Snapshot fields
 * directly, without files.
 */
#include "vyrstate/snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using vyrstate::Snapshot;

// Keeps the returned order, so each comparison checks both filtering and sorting.
std::vector<std::string> names(const std::vector<Snapshot>& snaps) {
  std::vector<std::string> out;
  for (const auto& s : snaps) out.push_back(s.Name);
  return out;
}

// For example, record("a","1") yields {"name":"a","taken":"1","bytes":1}.
std::string record(const std::string& name, const std::string& taken) {
  return R"({"name":")" + name + R"(","taken":")" + taken + R"(","bytes":1})";
}

class SnapshotsTest : public ::testing::Test {
 protected:
  // put writes relative to dir_, which is why its paths start with apps/ to land under Apps.
  void SetUp() override { paths_.Apps = (dir_.path() / "apps").string(); }
  void put(const std::string& file, const std::string& text) { dir_.write("apps/web/snapshots/" + file, text); }

  testsupport::TempDir dir_;
  vyrstate::Paths paths_;
};

TEST_F(SnapshotsTest, ReadsOnlyVisibleJsonFiles) {
  put("a.json", record("a", "1"));
  put(".hidden.json", record("hidden", "2"));
  put("b.JSON", record("b", "3"));
  put("c.json.bak", record("c", "4"));
  put("d.json/inner.json", record("d", "5"));  // a directory named d.json
  put("e", record("e", "6"));
  // Only a.json survives: hidden names, uppercase or trailing extensions, directories and
  // extensionless files are excluded.
  EXPECT_EQ(names(vyrstate::Snapshots("web", paths_)), std::vector<std::string>{"a"});
}

TEST_F(SnapshotsTest, NewestTakenFirst) {
  put("one.json", record("snap-1", "2025-01-02 10:00"));
  put("two.json", record("snap-2", "2025-01-03 09:00"));
  put("three.json", record("snap-3", "2024-12-31 23:59"));
  // The expected order is descending by taken.
  EXPECT_EQ(names(vyrstate::Snapshots("web", paths_)), (std::vector<std::string>{"snap-2", "snap-1", "snap-3"}));
}

TEST_F(SnapshotsTest, BadRecordsAreSkippedOneByOne) {
  put("good.json", R"({"name":"good","bytes":2048,"app":"web","slot":2,"taken":"t","image":"/i/web.img",)"
                   R"("volumes":{"uploads":"/v/u","db":"/v/d"}})");
  put("empty-name.json", R"({"name":"","taken":"z"})");
  put("no-name.json", R"({"taken":"z"})");
  put("broken.json", R"({"name":"broken")");
  // A wrong type, a negative slot and a fractional byte count each reject only their own file,
  // while good.json still loads.
  put("wrong-type.json", R"({"name":"w","bytes":"big"})");
  put("negative-slot.json", R"({"name":"n","slot":-1})");
  put("fraction.json", R"({"name":"f","bytes":1.5})");
  auto snaps = vyrstate::Snapshots("web", paths_);
  ASSERT_EQ(names(snaps), std::vector<std::string>{"good"});
  const Snapshot& s = snaps[0];
  EXPECT_EQ(s.Bytes, 2048);
  EXPECT_EQ(s.App, "web");
  EXPECT_EQ(s.Slot, 2u);
  EXPECT_EQ(s.Image, "/i/web.img");
  // 2048 bytes is exactly 2 KiB, and the volume keys come back sorted.
  EXPECT_EQ(s.Size(), "2 KiB");
  EXPECT_EQ(s.VolumeNames(), (std::vector<std::string>{"db", "uploads"}));
}

TEST_F(SnapshotsTest, MissingDirectoryIsEmpty) {
  EXPECT_TRUE(vyrstate::Snapshots("web", paths_).empty());
  // Nothing was written, so neither app's snapshot directory exists.
  EXPECT_TRUE(vyrstate::Snapshots("ghost", paths_).empty());
}

TEST(SnapshotSize, Table) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1535, "1 KiB"},
      {1048575, "1024 KiB"},  // just below a MiB, rounded
      {1048576, "1.0 MiB"},
      {5 * 1048576 + 524288, "5.5 MiB"},
      {1073741823, "1024.0 MiB"},
      {1073741824, "1.00 GiB"},
      {3LL * 1073741824 / 2, "1.50 GiB"},
      {-5, "-5 B"},
  };
  // Precision rises with the unit. 1048575 bytes is just under 1024 KiB and rounds up without
  // switching to MiB.
  for (const auto& c : cases) {
    Snapshot s;
    s.Bytes = c.bytes;
    EXPECT_EQ(s.Size(), c.want) << c.bytes;
  }
}

TEST(SnapshotVolumes, SortedByteWiseAndEmpty) {
  Snapshot s;
  EXPECT_TRUE(s.VolumeNames().empty());
  s.Volumes = {{"b", "1"}, {"B", "2"}, {"a", "3"}};
  // Byte-wise order puts "B" (0x42) before "a" (0x61).
  EXPECT_EQ(s.VolumeNames(), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(RestoreName, Table) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"snap-1", true},           {"2025-01-02T10:00", true}, {"", false},       {"a/b", false},
               {"../snap", false},         {"a\\b", false},            {std::string("a\0b", 3), false},
               {"snap with space", true}};
  // The three-byte case keeps an embedded NUL that a plain literal would cut off.
  for (const auto& c : cases) EXPECT_EQ(vyrstate::validRestoreName(c.name), c.valid) << c.name;
}

}  // namespace
