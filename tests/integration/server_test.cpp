// The web shell and the account pages through real HTTP: the guard, the
// first-boot flow, login throttling, cookies and the cross-origin refusal.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/server_fixture.hpp"

namespace {

using testsupport::cookiePair;
using testsupport::RunningServer;

// One request and its expected answer. An empty location means the Location header must be absent,
// because header() returns "" for a missing header.
struct GuardCase {
  const char* name;
  const char* method;
  const char* target;
  int status;
  const char* location;
};

// Sends each case as a GET, or for any other method as a POST with an empty body. Every case uses
// the same cookie, and each failure is tagged with the case name.
void expectCases(const RunningServer& srv, const std::vector<GuardCase>& cases,
                 const std::string& cookie) {
  for (const auto& c : cases) {
    auto res = std::string(c.method) == "GET" ? srv.get(c.target, cookie)
                                              : srv.post(c.target, "", cookie);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.header("Location"), c.location) << c.name;
  }
}

// RunningServer starts without an account, so every guarded route, the login page included,
// redirects to /setup. Only the setup page, health and assets answer directly.
TEST(ServerGuard, WithoutAccountEverythingGuardedLeadsToSetup) {
  RunningServer srv;
  expectCases(srv,
              {
                  {"overview", "GET", "/", 303, "/setup"},
                  {"polling fragment", "GET", "/partials/apps", 303, "/setup"},
                  {"form post", "POST", "/app/web/scale?to=3", 303, "/setup"},
                  {"terminal socket", "GET", "/ws/term/web/1", 303, "/setup"},
                  {"login page", "GET", "/login", 303, "/setup"},
                  {"setup page", "GET", "/setup", 200, ""},
                  {"health", "GET", "/healthz", 200, ""},
                  {"asset", "GET", "/assets/htmx.min.js", 200, ""},
              },
              "");
  EXPECT_EQ(srv.get("/healthz").body, "ok\n");
  // Nothing was written for the refused scale request.
  EXPECT_FALSE(std::filesystem::exists(srv.paths().Apps + "/web"));
}

// After login() an account exists, so a cookieless request now goes to /login and /setup is
// closed.
TEST(ServerGuard, WithAccountTheCookieDecides) {
  RunningServer srv;
  const std::string cookie = srv.login();
  expectCases(srv,
              {
                  {"overview", "GET", "/", 303, "/login"},
                  {"polling fragment", "GET", "/partials/apps", 303, "/login"},
                  {"setup page", "GET", "/setup", 303, "/login"},
                  {"login page", "GET", "/login", 200, ""},
              },
              "");
  expectCases(srv,
              {
                  {"overview", "GET", "/", 200, ""},
                  {"apps fragment", "GET", "/partials/apps", 200, ""},
              },
              cookie);
  // Four bad values: a number-dot-text value the server never issued, an empty value, a value with
  // no dot, and a different cookie name. Each must be sent to /login.
  for (const char* forged : {"vyr_dash_session=4102444800.forged", "vyr_dash_session=",
                             "vyr_dash_session=nodot", "other=1"})
    EXPECT_EQ(srv.get("/", forged).header("Location"), "/login") << forged;
}

// Removing auth.json while the server runs is noticed on the next guarded request. The server
// prints a fresh setup token and redirects to /setup, so the first token differs from the new one.
TEST(ServerGuard, DeletedAccountFileSendsToSetupWithANewToken) {
  RunningServer srv;
  const std::string cookie = srv.login();
  const std::string first_token = srv.setupToken();
  std::filesystem::remove(srv.dataDir() + "/auth.json");
  auto res = srv.get("/", cookie);
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.header("Location"), "/setup");
  EXPECT_NE(srv.printed().find("auth file removed — create the account with setup token: "),
            std::string::npos);
  EXPECT_NE(srv.setupToken(), first_token);
}

// The shell answers these routes itself. Unknown paths get 404 with a plain body, the POST-only
// inspect route read with GET gets 405 with Allow, and /deploy gets 501.
TEST(ServerShell, RoutesTheShellAnswersItself) {
  RunningServer srv;
  const std::string cookie = srv.login();
  auto missing = srv.get("/nothing-here", cookie);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  auto wrong_method = srv.get("/deploy/inspect", cookie);
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.header("Allow"), "POST");
  auto later = srv.get("/deploy", cookie);
  EXPECT_EQ(later.status, 501);
  EXPECT_EQ(later.body, "not implemented yet\n");
  auto page = srv.get("/", cookie);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find(VYR_VERSION), std::string::npos);
  EXPECT_NE(page.body.find("no running apps — <span class=\"text-ink\">vyr run &lt;image&gt;</span>"),
            std::string::npos);
  // The login link is checked in the body of the redirect, not only in the Location header.
  auto redirect = srv.get("/");
  EXPECT_NE(redirect.body.find("href=\"/login\""), std::string::npos) << redirect.body;
}

TEST(AccountPages, FirstBootSetupLogoutAndLogin) {
  RunningServer srv;
  // A wrong token re-renders the form with status 200. &#39; is the HTML-escaped apostrophe in the
  // message.
  auto wrong = srv.post("/setup", "token=nope&user=admin&password=longenough");
  EXPECT_EQ(wrong.status, 200);
  EXPECT_NE(wrong.body.find("wrong setup token — it was printed to the dashboard&#39;s log on first boot"),
            std::string::npos);

  // "7chars!" has seven characters, one short of the eight-character minimum.
  auto shortpw = srv.post("/setup", "token=" + srv.setupToken() + "&user=admin&password=7chars!");
  EXPECT_NE(shortpw.body.find("username required; password must be at least 8 characters"),
            std::string::npos);

  auto created = srv.post("/setup", "token=" + srv.setupToken() + "&user=admin&password=longenough");
  ASSERT_EQ(created.status, 303);
  EXPECT_EQ(created.header("Location"), "/");
  const std::string set_cookie = created.header("Set-Cookie");
  EXPECT_TRUE(set_cookie.starts_with("vyr_dash_session=")) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos);
  // No Secure flag on plain HTTP; the next test covers a forwarded HTTPS request.
  EXPECT_EQ(set_cookie.find("Secure"), std::string::npos);
  const std::string cookie = cookiePair(set_cookie);
  EXPECT_EQ(srv.get("/", cookie).status, 200);

  // Once an account exists, even a valid token cannot create another one.
  auto again = srv.post("/setup", "token=" + srv.setupToken() + "&user=x&password=longenough");
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("already configured"), std::string::npos);

  auto out = srv.post("/logout", "");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.header("Location"), "/login");
  // The session cookie is replaced by an empty value with Max-Age=0, which tells the browser to
  // drop it.
  EXPECT_EQ(out.header("Set-Cookie"), "vyr_dash_session=; Path=/; Max-Age=0");

  auto bad = srv.post("/login", "user=admin&password=wrong-password");
  EXPECT_EQ(bad.status, 200);
  EXPECT_NE(bad.body.find("wrong username or password"), std::string::npos);
  EXPECT_EQ(bad.header("Set-Cookie"), "");
  auto good = srv.post("/login", "user=admin&password=longenough");
  EXPECT_EQ(good.status, 303);
  EXPECT_EQ(srv.get("/", cookiePair(good.header("Set-Cookie"))).status, 200);
}

// Only the exact lowercase value "https" adds Secure; an uppercase value or a list of protocols
// does not. login() creates the account first, so each POST below is an ordinary login.
TEST(AccountPages, SecureCookieFollowsTheForwardedProtocol) {
  struct Case {
    const char* proto;
    bool secure;
  } cases[] = {{"https", true}, {"HTTPS", false}, {"https, http", false}, {"http", false}};
  RunningServer srv;
  srv.login();
  for (const auto& c : cases) {
    auto res = srv.post("/login",
                        std::string("user=") + RunningServer::kUser + "&password=" +
                            RunningServer::kPassword,
                        "", {{"X-Forwarded-Proto", c.proto}});
    ASSERT_EQ(res.status, 303) << c.proto << res.body;
    EXPECT_EQ(res.header("Set-Cookie").find("; Secure") != std::string::npos, c.secure) << c.proto;
  }
}

// After five wrong passwords the sixth attempt is refused even though its password is right, and
// no cookie is set.
TEST(AccountPages, SixthAttemptIsRefusedEvenWithTheRightPassword) {
  RunningServer srv;
  srv.login();
  for (int i = 0; i < 5; ++i) {
    auto res = srv.post("/login", "user=admin&password=wrong-password");
    EXPECT_NE(res.body.find("wrong username or password"), std::string::npos) << i;
  }
  auto sixth = srv.post("/login", std::string("user=admin&password=") + RunningServer::kPassword);
  EXPECT_EQ(sixth.status, 200);
  EXPECT_NE(sixth.body.find("too many attempts — wait a minute"), std::string::npos);
  EXPECT_EQ(sixth.header("Set-Cookie"), "");
}

// Fetch metadata decides when present: same-site is refused along with cross-site, so only
// same-origin and none pass. An Origin header must match the host and port exactly, and a request
// with neither header passes.
TEST(CrossOrigin, StateChangingRequestsFromOtherSitesAreRefused) {
  struct Case {
    const char* name;
    http::Headers headers;
    bool refused;
  };
  RunningServer srv;
  const std::string host = "127.0.0.1:" + std::to_string(srv.port());
  std::vector<Case> cases = {
      {"sibling site by fetch metadata", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"other site by fetch metadata", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"same origin by fetch metadata", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {"typed by the user", {{"Sec-Fetch-Site", "none"}}, false},
      {"foreign origin", {{"Origin", "http://app.example.org"}}, true},
      {"same host, other port", {{"Origin", "http://127.0.0.1:1"}}, true},
      {"opaque origin", {{"Origin", "null"}}, true},
      {"same origin", {{"Origin", "http://" + host}}, false},
      {"command-line client", {}, false},
  };
  for (const auto& c : cases) {
    // Refused requests get 403 with a fixed body. Accepted ones reach the logout handler and its
    // 303.
    auto res = srv.post("/logout", "", "", c.headers);
    if (c.refused) {
      EXPECT_EQ(res.status, 403) << c.name;
      EXPECT_EQ(res.body, "cross-origin request refused\n") << c.name;
    } else {
      EXPECT_EQ(res.status, 303) << c.name;
    }
  }
  // Reading is never refused.
  auto get = srv.get("/login");
  EXPECT_NE(get.status, 403);
}

}  // namespace
