/*
 * Exercises the util file helpers: atomic whole-file writes with an exact mode, recursive
 * directory creation, bounded and full reads, and the refusal of FIFOs and directories by
 * readFile. Each test works in its own testsupport::TempDir and sets the umask itself, so the
 * asserted modes do not depend on the umask the process inherited.
 */
#include "util/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace {

TEST(Fs, AtomicWriteReplacesWholeFileWithModeAndLeavesNoTemp) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "scale").string();
  ::umask(022);
  ASSERT_TRUE(util::writeFileAtomic(path, "3", 0644));
  // Going from "3" at 0644 to "12" at 0600 shows that both the content and the mode come from the
  // last call, not from the file being replaced.
  ASSERT_TRUE(util::writeFileAtomic(path, "12", 0600));
  EXPECT_EQ(testsupport::readFile(path), "12");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary sibling is expected to be named ".scale.tmp"; its absence shows it was renamed
  // over the target rather than left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".scale.tmp"));
}

TEST(Fs, AtomicWriteIntoMissingDirectoryFails) {
  testsupport::TempDir dir;
  auto r = util::writeFileAtomic((dir.path() / "no" / "x").string(), "1", 0644);
  ASSERT_FALSE(r);
  // The message is expected to carry the system's text for a missing parent directory, and it is
  // printed on failure to show what was returned.
  EXPECT_NE(r.error().message.find("no such file"), std::string::npos) << r.error().message;
}

TEST(Fs, MakeDirsCreatesParentsWithMode) {
  testsupport::TempDir dir;
  const std::string deep = (dir.path() / "a" / "b" / "c").string();
  ::umask(077);
  ASSERT_TRUE(util::makeDirs(deep, 0755));
  struct stat st{};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "exact mode despite the umask";
  ::umask(022);
  // An existing directory counts as success even when a different mode is asked for.
  EXPECT_TRUE(util::makeDirs(deep, 0700));  // existing is fine
  dir.write("file", "x");
  // A path already taken by a regular file is an error, not success.
  EXPECT_FALSE(util::makeDirs((dir.path() / "file").string(), 0700));
}

TEST(Fs, ReadFilePrefixStopsAtLimit) {
  testsupport::TempDir dir;
  auto p = dir.write("f", "abcdef");
  // readFilePrefix returns at most the given number of bytes, here the first 3 of 6.
  EXPECT_EQ(util::readFilePrefix(p.string(), 3), "abc");
  EXPECT_EQ(util::readFile(p.string()), "abcdef");
  EXPECT_FALSE(util::readFile((dir.path() / "missing").string()));
}

}  // namespace

namespace {

TEST(Fs, ReadFileRefusesDirectoriesAndFifosWithoutBlocking) {
  testsupport::TempDir dir;
  const std::string fifo = (dir.path() / "x.json").string();
  // A FIFO with no writer would block an ordinary open, so this check finishes only if readFile
  // turns it down before reading.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(util::readFile(fifo));
  EXPECT_FALSE(util::readFile(dir.path().string()));
  auto link = dir.path() / "link.json";
  // A symlink to a regular file is followed, and the target's content is returned.
  std::filesystem::create_symlink(dir.write("real.json", "{}"), link);
  EXPECT_EQ(util::readFile(link.string()), "{}");
}

}  // namespace
