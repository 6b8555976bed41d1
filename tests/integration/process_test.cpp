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

// Each child gets only these variables, so PORT, DATA_DIR or MOCK from the test runner's own
// environment never reach the start. HOME and TMPDIR point into the test's directory, so anything
// the binary places under them lands there.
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
  // This wait passes the extra flag, unlike the one above. The check below then confirms the token
  // prompt never appears in err(), the stream the start-up line is read from.
  ASSERT_TRUE(child.waitForOutput("create the account with setup token: ", 10s, true));
  EXPECT_EQ(child.err().find("setup token"), std::string::npos) << "token must not reach the log";
  // "YYYY/MM/DD HH:MM:SS vyr-dashboard 0.1.48 — listening on :PORT (state: ...)"
  const std::string err = child.err();
  // Indexes 4, 7 and 13 are separators in the "YYYY/MM/DD HH:MM:SS" prefix. Positions 4 and 7 are
  // the slashes after year and month, and 13 is the colon after the hour.
  EXPECT_EQ(err[4], '/');
  EXPECT_EQ(err[7], '/');
  EXPECT_EQ(err[13], ':');
  EXPECT_NE(err.find(std::string(" vyr-dashboard ") + VYR_VERSION + " — listening on :" +
                     std::to_string(port) + " (state: " + (dir.path() / "state").string() + ")"),
            std::string::npos)
      << err;
  // The start-up line comes before the listener opens: ask until it answers.
  std::string body;
  // Makes up to 500 tries 10 ms apart, about five seconds in all. A thrown connection error means
  // the listener is not open yet, and the first non-empty body ends the loop.
  for (int i = 0; i < 500 && body.empty(); ++i) {
    try {
      body = testsupport::request(port, "GET", "/healthz").body;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // If every try failed, body is still empty and this check fails, so the loop cannot hang the
  // test.
  EXPECT_EQ(body, "ok\n");
  // The account lives in DATA_DIR; the working directory still gets its
  // default data folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".vyr-dashboard-data"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data"));
}

// The port text is not rejected before the start-up line, which still prints ":abc". The bind
// failure that follows, logged with "listen tcp", exits with status 1.
TEST(Process, APortThatIsNoPortIsFatalAfterTheStartUpLine) {
  testsupport::TempDir dir;
  auto env = baseEnv(dir);
  env["PORT"] = "abc";
  env["DATA_DIR"] = (dir.path() / "data").string();
  ChildProcess child(VYR_DASHBOARD_BINARY, dir.path().string(), env);
  // An empty optional means the child was still running after 10 s, and the ASSERT below turns
  // that into a failure.
  auto status = child.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  const std::string err = child.err();
  auto start = err.find("listening on :abc");
  auto fatal = err.find("listen tcp");
  ASSERT_NE(start, std::string::npos) << err;
  ASSERT_NE(fatal, std::string::npos) << err;
  // The fatal message must come after the start-up line, not merely somewhere in the log.
  EXPECT_LT(start, fatal);
}

TEST(Process, CorruptAccountFileStopsTheStart) {
  testsupport::TempDir dir;
  auto env = baseEnv(dir);
  env["PORT"] = std::to_string(testsupport::freePort());
  env["DATA_DIR"] = (dir.path() / "data").string();
  // A truncated JSON object, so the account file exists but cannot be parsed.
  auto file = dir.write("data/auth.json", "{\"user\": ");
  ChildProcess child(VYR_DASHBOARD_BINARY, dir.path().string(), env);
  auto status = child.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  const std::string err = child.err();
  EXPECT_NE(err.find("auth: " + file.string() + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("(delete it to reset)\n"), std::string::npos) << err;
  // The failed account load stops the start before the start-up line, so "listening" never
  // appears.
  EXPECT_EQ(err.find("listening"), std::string::npos);
}

}  // namespace

namespace {

// Returns the 16 characters after the marker, or "" without the marker. A shorter tail gives a
// shorter string, which the caller's size check rejects.
std::string mockPassword(const std::string& err) {
  static const std::string kMarker = "login mock / ";
  auto at = err.find(kMarker);
  if (at == std::string::npos) return "";
  return err.substr(at + kMarker.size(), 16);
}

// Posts a form login as user "mock". When cookie is given, it keeps only the name=value part of
// Set-Cookie, cut at the first ';'. A missing header yields "".
int loginStatus(unsigned short port, const std::string& password, std::string* cookie) {
  auto res = testsupport::request(port, "POST", "/login",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}},
                                  "user=mock&password=" + password);
  if (cookie) *cookie = res.header("Set-Cookie").substr(0, res.header("Set-Cookie").find(';'));
  // A 303 is a successful login redirect; a 200 is the login form shown again.
  return res.status;
}

TEST(Process, DemonstrationModeServesTheSimulatedHostWithAFreshPassword) {
  testsupport::TempDir dir;
  auto env = baseEnv(dir);
  env["MOCK"] = "1";
  // DATA_DIR is ignored in this mode: the end of the test checks that nothing lands there and that
  // the account file sits in the mock folder inside the test directory.
  env["DATA_DIR"] = (dir.path() / "ignored").string();
  std::string first_password;
  // Two starts with the same environment. The second start checks that a restart makes a new
  // password and stops accepting the first one.
  for (int start = 0; start < 2; ++start) {
    const unsigned short port = testsupport::freePort();
    env["PORT"] = std::to_string(port);
    // Each start in its own working directory, so its output files are new.
    const auto cwd = dir.path() / ("start" + std::to_string(start));
    std::filesystem::create_directories(cwd);
    ChildProcess child(VYR_DASHBOARD_BINARY, cwd.string(), env);
    ASSERT_TRUE(child.waitForOutput("listening on", 10s)) << child.err();
    const std::string err = child.err();
    const std::string state = (dir.path() / "vyr-dashboard-mock/state-root/run/state").string();
    EXPECT_NE(err.find("MOCK — fabricated state at " + state + ", login mock / "),
              std::string::npos)
        << err;
    const std::string password = mockPassword(err);
    ASSERT_EQ(password.size(), 16u);
    std::string cookie;
    // Waits up to about five seconds for /healthz to answer before logging in; the body is not
    // checked here.
    for (int i = 0; i < 500; ++i) {
      try {
        testsupport::request(port, "GET", "/healthz");
        break;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(10ms);
      }
    }
    if (start == 1) {
      EXPECT_NE(password, first_password);
      // Status 200 means the form came back, so the previous start's password is refused.
      EXPECT_EQ(loginStatus(port, first_password, nullptr), 200) << "the old password is gone";
    }
    ASSERT_EQ(loginStatus(port, password, &cookie), 303);
    auto apps = testsupport::request(port, "GET", "/partials/apps", {{"Cookie", cookie}});
    for (const char* app : {"nextapp", "redis", "postgres", "dashboard", "worker"})
      EXPECT_NE(apps.body.find(std::string("href=\"/app/") + app + "\""), std::string::npos) << app;
    EXPECT_NE(apps.body.find(">1/2<"), std::string::npos) << "worker.2 has no process";
    first_password = password;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ignored" / "auth.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "vyr-dashboard-mock/data/auth.json"));
}

}  // namespace
