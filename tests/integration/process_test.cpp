// The executable as a process: settings from the environment, the start-up
// lines, the setup token on standard output and the fatal exits.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

std::map<std::string, std::string> baseEnv(const testsupport::TempDir& dir) {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", dir.path().string()},
          {"TMPDIR", dir.path().string()},
          {"VYR_STATE_DIR", (dir.path() / "state").string()}};
}

TEST(Process, FirstBootPrintsTheTokenOnStandardOutputAndServes) {
  testsupport::TempDir dir;
  auto env = baseEnv(dir);
  const unsigned short port = testsupport::freePort();
  env["PORT"] = std::to_string(port);
  env["DATA_DIR"] = (dir.path() / "data").string();
  ChildProcess child(VYR_DASHBOARD_BINARY, dir.path().string(), env);
  ASSERT_TRUE(child.waitForOutput("listening on", 10s)) << child.err();
  ASSERT_TRUE(child.waitForOutput("create the account with setup token: ", 10s, true));
  EXPECT_EQ(child.err().find("setup token"), std::string::npos) << "token must not reach the log";
  // "YYYY/MM/DD HH:MM:SS vyr-dashboard 0.1.48 — listening on :PORT (state: ...)"
  const std::string err = child.err();
  EXPECT_EQ(err[4], '/');
  EXPECT_EQ(err[7], '/');
  EXPECT_EQ(err[13], ':');
  EXPECT_NE(err.find(std::string(" vyr-dashboard ") + VYR_VERSION + " — listening on :" +
                     std::to_string(port) + " (state: " + (dir.path() / "state").string() + ")"),
            std::string::npos)
      << err;
  // The start-up line comes before the listener opens: ask until it answers.
  std::string body;
  for (int i = 0; i < 500 && body.empty(); ++i) {
    try {
      body = testsupport::request(port, "GET", "/healthz").body;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(body, "ok\n");
  // The account lives in DATA_DIR; the working directory still gets its
  // default data folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".vyr-dashboard-data"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data"));
}

TEST(Process, APortThatIsNoPortIsFatalAfterTheStartUpLine) {
  testsupport::TempDir dir;
  auto env = baseEnv(dir);
  env["PORT"] = "abc";
  env["DATA_DIR"] = (dir.path() / "data").string();
  ChildProcess child(VYR_DASHBOARD_BINARY, dir.path().string(), env);
  auto status = child.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  const std::string err = child.err();
  auto start = err.find("listening on :abc");
  auto fatal = err.find("listen tcp");
  ASSERT_NE(start, std::string::npos) << err;
  ASSERT_NE(fatal, std::string::npos) << err;
  EXPECT_LT(start, fatal);
}

TEST(Process, CorruptAccountFileStopsTheStart) {
  testsupport::TempDir dir;
  auto env = baseEnv(dir);
  env["PORT"] = std::to_string(testsupport::freePort());
  env["DATA_DIR"] = (dir.path() / "data").string();
  auto file = dir.write("data/auth.json", "{\"user\": ");
  ChildProcess child(VYR_DASHBOARD_BINARY, dir.path().string(), env);
  auto status = child.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  const std::string err = child.err();
  EXPECT_NE(err.find("auth: " + file.string() + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("(delete it to reset)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("listening"), std::string::npos);
}

}  // namespace
