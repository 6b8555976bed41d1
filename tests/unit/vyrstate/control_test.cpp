/*
 * Tests the vyrstate control channel. A request for an app is a file named after the command in
 * <Apps>/<app>/control, an exec request holds a slot and a terminal id, and the outcome of the
 * last command is read back from a "last-result" JSON file. The fixture points Paths::Apps at a
 * temporary directory and pins the umask at 022 so modes compare exactly, restoring the old umask
 * afterwards. Tests that depend on permissions use answerAsNobody, which forks a child that drops
 * to uid and gid 65534 before probing, so read-only directories still refuse writes when the suite
 * runs as root.
 */
#include "vyrstate/control.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using vyrstate::CommandResult;
using vyrstate::Paths;

// Returns the bare file names directly inside dir, sorted, so a test can compare a whole
// directory's content and catch leftover temporary files.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Masks with 07777 so the setuid, setgid and sticky bits are compared as well as the permission
// bits.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs `probe` in a child process without root's powers (as nobody), so that
// directory permissions bind even when the tests run as root. The child's
// answer: 1 true, 0 false; -1 when the identity could not be dropped.
int answerAsNobody(const std::function<bool()>& probe) {
  // The child runs the probe and reports through its exit status, so a probe that changes files or
  // identity cannot affect the test process.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped before the user because after setuid the child could no longer change
    // its group; exit code 2 marks a failed drop, which the probe's 0 or 1 can never produce.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(probe() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, or one that could not drop privileges, counts as no answer (-1).
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return -1;
  return WEXITSTATUS(status);
}

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous umask is saved so TearDown can restore it and later tests see the umask they
    // started with.
    old_umask_ = ::umask(022);
    paths_.Apps = (dir_.path() / "apps").string();
  }
  void TearDown() override { ::umask(old_umask_); }

  // Only computes the path of an app's control directory; nothing is created.
  fs::path control(const std::string& app = "web") const { return dir_.path() / "apps" / app / "control"; }

  testsupport::TempDir dir_;
  Paths paths_;
  mode_t old_umask_ = 0;
};

TEST_F(ControlTest, SubmitCreatesDirectoryAndWritesWholeRequest) {
  ASSERT_TRUE(vyrstate::SubmitControl("web", "scale", "3", paths_));
  // Both the app directory and its control directory are created with mode 0755, and the request
  // file gets 0644.
  EXPECT_EQ(modeOf(control()), 0755u);
  EXPECT_EQ(modeOf(dir_.path() / "apps" / "web"), 0755u);
  // Only the request file may remain, with no temporary sibling left by the write.
  EXPECT_EQ(entries(control()), std::set<std::string>{"scale"});
  EXPECT_EQ(testsupport::readFile(control() / "scale"), "3");
  EXPECT_EQ(modeOf(control() / "scale"), 0644u);
}

// Requests are keyed by file name: a second "scale" replaces the waiting one instead of queueing
// behind it, while "restart" with an empty payload sits beside it as an empty file.
TEST_F(ControlTest, LaterRequestOfSameNameReplacesWaitingOne) {
  ASSERT_TRUE(vyrstate::SubmitControl("web", "scale", "2", paths_));
  ASSERT_TRUE(vyrstate::SubmitControl("web", "restart", "", paths_));
  ASSERT_TRUE(vyrstate::SubmitControl("web", "scale", "3", paths_));
  EXPECT_EQ(entries(control()), (std::set<std::string>{"restart", "scale"}));
  EXPECT_EQ(testsupport::readFile(control() / "scale"), "3");
  EXPECT_EQ(testsupport::readFile(control() / "restart"), "");
}

TEST_F(ControlTest, ModeIsExactWhateverTheUmask) {
  ::umask(077);
  // With umask 077 a file created by a plain open would come out 0600, so 0644 shows the mode is
  // set explicitly.
  ASSERT_TRUE(vyrstate::SubmitControl("web", "snapshot", "", paths_));
  EXPECT_EQ(modeOf(control() / "snapshot"), 0644u);
}

TEST_F(ControlTest, SubmitExecWritesSlotAndTerminalId) {
  const std::string id = "0123456789abcdef01234567";
  ASSERT_TRUE(vyrstate::SubmitExec("web", 2, id, paths_));
  // The exec file holds the slot, one space, then the terminal id.
  EXPECT_EQ(testsupport::readFile(control() / "exec"), "2 " + id);
  EXPECT_EQ(vyrstate::TermSocket("web", id, paths_), (control() / ("term-" + id + ".sock")).string());
  // The slot is printed as an unsigned 32-bit decimal, so the maximum 4294967295 appears in full.
  EXPECT_EQ(vyrstate::execRequest(4294967295u, "x"), "4294967295 x");
}

TEST_F(ControlTest, TermSocketTouchesNothing) {
  // TermSocket only builds a path; not even the apps directory may appear.
  vyrstate::TermSocket("web", "abc", paths_);
  EXPECT_FALSE(fs::exists(dir_.path() / "apps"));
}

TEST_F(ControlTest, SubmitErrorsAreReturned) {
  // A regular file where the apps directory should be makes directory creation fail, and the
  // system's "not a directory" text reaches the caller.
  dir_.write("apps", "a file where the directory should be");
  auto r = vyrstate::SubmitControl("web", "scale", "3", paths_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("not a directory"), std::string::npos) << r.error().message;
}

TEST_F(ControlTest, NamesThatLeaveTheDirectoryAreRefused) {
  struct Case {
    std::string app, name;
  } cases[] = {{"..", "scale"}, {"a/b", "scale"}, {"", "scale"}, {".", "scale"},
               {"web", "../scale"}, {"web", ""}, {"web", ".."}, {std::string("w\0b", 3), "scale"}};
  // Empty, "." and ".." names, names containing a slash, and the three-byte app name with an
  // embedded NUL are all refused before anything is created, which the check on the apps directory
  // below confirms.
  for (const auto& c : cases) {
    EXPECT_FALSE(vyrstate::SubmitControl(c.app, c.name, "1", paths_)) << c.app << " " << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "apps"));
  // ControlWritable applies the same name check.
  EXPECT_FALSE(vyrstate::ControlWritable("../x", paths_));
}

TEST_F(ControlTest, WritableLeavesControlDirectoryAndNoProbe) {
  // ControlWritable creates the control directory with mode 0755 and leaves it empty, so any file
  // used to test writability is removed again.
  EXPECT_TRUE(vyrstate::ControlWritable("web", paths_));
  ASSERT_TRUE(fs::is_directory(control()));
  EXPECT_EQ(modeOf(control()), 0755u);
  EXPECT_TRUE(entries(control()).empty());
}

TEST_F(ControlTest, ReadOnlyDirectoryIsNotWritableAndLeavesNoProbe) {
  // The temp dir must be reachable by the unprivileged child.
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::create_directories(dir_.path() / "apps" / "api" / "control");
  // With apps, apps/api and the control directory all at 0555, no "web" directory can be made and
  // no file can be added under api.
  fs::permissions(dir_.path() / "apps", fs::perms(0555));
  fs::permissions(dir_.path() / "apps" / "api", fs::perms(0555));
  fs::permissions(control("api"), fs::perms(0555));

  // Missing control directory under a read-only apps directory, and an
  // existing read-only control directory.
  for (const std::string app : {"web", "api"}) {
    int answer = answerAsNobody([&] { return vyrstate::ControlWritable(app, paths_); });
    // When the child cannot drop to nobody, permissions would not bind, so the test skips instead
    // of failing.
    if (answer < 0) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(answer, 0) << app;
  }
  // The failed check for "web" must not leave a control directory behind, and the read-only api
  // directory stays empty.
  EXPECT_FALSE(fs::exists(control("web")));
  EXPECT_TRUE(entries(control("api")).empty());
  // Submitting fails the same way, and leaves no temporary file.
  int submitted = answerAsNobody([&] { return bool(vyrstate::SubmitControl("api", "scale", "2", paths_)); });
  EXPECT_EQ(submitted, 0);
  EXPECT_TRUE(entries(control("api")).empty());
}

TEST_F(ControlTest, UnmountedGrantDirectoryIsNotWritable) {
  // Skipped where the grant root exists; otherwise ControlWritable must answer false without
  // creating the grant root on the way.
  if (fs::exists(vyrstate::kGrantRoot)) GTEST_SKIP() << "a real grant root exists here";
  Paths grant;
  grant.Apps = std::string(vyrstate::kGrantRoot) + "/apps";
  EXPECT_FALSE(vyrstate::ControlWritable("web", grant));
  EXPECT_FALSE(fs::exists(vyrstate::kGrantRoot));
}

TEST_F(ControlTest, LastResultFromFile) {
  // With no last-result file the result is empty.
  EXPECT_FALSE(vyrstate::LastResult("web", paths_));  // no file
  dir_.write("apps/web/control/last-result",
             R"({"command":"scale","ok":true,"detail":"scaled to 3","ts":1700000000})");
  auto r = vyrstate::LastResult("web", paths_);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (CommandResult{"scale", true, "scaled to 3", 1700000000}));
  // A truncated file gives no result rather than a partly filled one.
  dir_.write("apps/web/control/last-result", R"({"command":"scale","ok":tr)");
  EXPECT_FALSE(vyrstate::LastResult("web", paths_));
}

// parseCommandResult matches keys in any case, ignores unknown keys and leaves missing or null
// members at zero; unlike a bare Reader decode it rejects a top-level null, and "ok":"yes" or a
// fractional ts fail the whole parse.
TEST(CommandResultParse, Table) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<CommandResult> want;
  } cases[] = {
      {"all keys", R"({"command":"restart","ok":true,"detail":"D","ts":5})", CommandResult{"restart", true, "D", 5}},
      {"keys in any case, unknown ignored", R"({"Command":"scale","OK":false,"DETAIL":"bad count","Ts":7,"x":[1]})",
       CommandResult{"scale", false, "bad count", 7}},
      {"missing keys stay zero", R"({"command":"snapshot"})", CommandResult{"snapshot", false, "", 0}},
      {"null leaves zero", R"({"command":"scale","detail":null,"ts":null})", CommandResult{"scale", false, "", 0}},
      {"empty", "", std::nullopt},
      {"truncated", R"({"command":"scale")", std::nullopt},
      {"not json", "scaled to 3", std::nullopt},
      {"not an object", R"(["scale"])", std::nullopt},
      {"json null", "null", std::nullopt},
      {"ok of wrong type", R"({"command":"scale","ok":"yes"})", std::nullopt},
      {"fraction for ts", R"({"command":"scale","ts":1.5})", std::nullopt},
      {"trailing garbage", R"({"command":"scale"} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = vyrstate::parseCommandResult(c.text);
    if (!c.want) {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, *c.want) << c.name;
  }
}

TEST(CommandResultText, OkAndFailed) {
  // The form is "<command>: ok|failed (<detail>)", with the parentheses kept even when the detail
  // is empty.
  EXPECT_EQ((CommandResult{"restart", true, "rolled 2 instances", 1}).String(), "restart: ok (rolled 2 instances)");
  EXPECT_EQ((CommandResult{"scale", false, "bad count", 1}).String(), "scale: failed (bad count)");
  EXPECT_EQ((CommandResult{"snapshot", true, "", 0}).String(), "snapshot: ok ()");
}

TEST(ScaleCount, Table) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"1", true},    {"100", true},  {"+7", true},  {"05", true},   {"0", false},
               {"101", false}, {"-3", false},  {"", false},   {"+", false},   {" 3", false},
               {"3 ", false},  {"3.0", false}, {"1e1", false}, {"+-3", false}, {"99999999999999999999999", false},
               {"0x10", false}};
  for (const auto& c : cases) EXPECT_EQ(vyrstate::validScaleCount(c.text), c.valid) << c.text;
}

}  // namespace
