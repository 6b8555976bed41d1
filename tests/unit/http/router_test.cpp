/*
 * Tests the router against the dashboard's full route table and against small tables built to
 * stress precedence. A pattern is "METHOD /path", with {name} parameters and a trailing '/'
 * marking a subtree. match() reports a status, the chosen route index, a redirect location, the
 * Allow list and the decoded parameters. dispatch() runs the handler or writes the matching error,
 * redirect or 405 response itself. The fixture's handlers record the pattern that ran and the
 * params they saw.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The dashboard's route table, in registration order.
const std::vector<std::string> kRoutes = {
    "GET /assets/",
    "GET /healthz",
    "GET /setup",
    "POST /setup",
    "GET /login",
    "POST /login",
    "POST /logout",
    "GET /",
    "GET /app/{name}",
    "GET /partials/apps",
    "GET /partials/app/{name}",
    "GET /partials/logs/{name}",
    "POST /app/{name}/scale",
    "POST /app/{name}/restart",
    "POST /app/{name}/snapshot",
    "POST /app/{name}/restore",
    "GET /deploy",
    "GET /notify",
    "POST /notify/save",
    "POST /notify/test",
    "POST /secret/seal",
    "POST /deploy",
    "POST /deploy/{name}/delete",
    "GET /partials/deployments",
    "GET /partials/events",
    "GET /partials/logpane/{name}",
    "GET /partials/termpane/{name}/{n}",
    "GET /ws/term/{name}/{n}",
    "POST /deploy/{name}/now",
    "POST /deploy/{name}/edit",
    "POST /deploy/{name}/rollback",
    "GET /partials/envpane/{name}",
    "GET /partials/helppane/{topic}",
    "POST /env/create",
    "POST /env/save",
    "POST /env/delete",
    "POST /deploy/inspect",
    "POST /deploy/registry-stack",
    "POST /deploy/enroll",
    "POST /deploy/preview",
    "POST /deploy/source",
    "POST /deploy/raw",
    "POST /deploy/stack",
    "GET /deploy/new",
    "POST /deploy/detect",
    "POST /deploy/draft/{id}/add",
    "POST /deploy/draft/{id}/card/{i}",
    "POST /deploy/draft/{id}/name",
    "GET /deploy/draft/{id}/recipe",
    "POST /deploy/draft/{id}/deploy",
};

// A router over the table whose handlers record which pattern ran.
class RouterTest : public ::testing::Test {
 protected:
  // The count check guards patternOf, which maps a route index back through kRoutes and so relies
  // on registration order. Each lambda captures its pattern by value, so it outlives the loop
  // variable.
  void SetUp() override {
    ASSERT_EQ(kRoutes.size(), 50u);
    for (const auto& pattern : kRoutes) {
      router_.handle(pattern, [this, pattern](http::Response& res, const http::Request& req) {
        ran_ = pattern;
        // dispatch fills req.params before calling the handler, so this copy is what the handler
        // saw.
        params_ = req.params;
        res.body = "ran " + pattern;
      });
    }
  }

  // A negative route means no handler was chosen, as for a redirect, 405, 404 or 400, and maps to
  // the empty pattern those rows expect.
  std::string patternOf(const http::Router::Match& m) const {
    return m.route >= 0 ? kRoutes.at(static_cast<std::size_t>(m.route)) : "";
  }

  http::Router router_;
  std::string ran_;
  std::map<std::string, std::string> params_;
};

// Trailing fields default to empty, so a row lists only what its status needs: route for 200,
// location for 301, allow for 405.
struct Case {
  std::string method;
  std::string target;
  int status;
  std::string route;  // pattern chosen, for 200
  std::string location;
  std::string allow;
  std::map<std::string, std::string> params;
};

// Literal segments beat parameters, so /deploy/inspect/delete still reaches {name}/delete. The raw
// path is split on '/' before decoding, so %2F stays inside a parameter and %61pp matches the
// literal app. A subtree without its slash redirects and keeps the query. Unclean paths redirect
// to the cleaned form, POST included. The Allow list carries HEAD after GET. Segments match
// case-sensitively, and an empty segment never fills a parameter.
const Case kCases[] = {
    // Literal segments win over parameters.
    {"POST", "/deploy/inspect", 200, "POST /deploy/inspect"},
    {"POST", "/deploy/inspect/delete", 200, "POST /deploy/{name}/delete", "", "", {{"name", "inspect"}}},
    {"POST", "/deploy/web/delete", 200, "POST /deploy/{name}/delete", "", "", {{"name", "web"}}},
    {"GET", "/deploy/new", 200, "GET /deploy/new"},
    {"GET", "/deploy", 200, "GET /deploy"},
    {"POST", "/deploy", 200, "POST /deploy"},
    {"POST", "/deploy/draft/d1/card/3", 200, "POST /deploy/draft/{id}/card/{i}", "", "",
     {{"id", "d1"}, {"i", "3"}}},
    {"GET", "/deploy/draft/d1/recipe", 200, "GET /deploy/draft/{id}/recipe", "", "", {{"id", "d1"}}},
    {"GET", "/ws/term/web/2", 200, "GET /ws/term/{name}/{n}", "", "", {{"name", "web"}, {"n", "2"}}},
    // Parameters are decoded after the path is split.
    {"GET", "/app/web%2Dx", 200, "GET /app/{name}", "", "", {{"name", "web-x"}}},
    {"GET", "/app/a%2Fb", 200, "GET /app/{name}", "", "", {{"name", "a/b"}}},
    {"GET", "/app/web%20x", 200, "GET /app/{name}", "", "", {{"name", "web x"}}},
    {"GET", "/%61pp/web", 200, "GET /app/{name}", "", "", {{"name", "web"}}},
    {"GET", "/app/web?tab=logs", 200, "GET /app/{name}", "", "", {{"name", "web"}}},
    // GET routes answer HEAD.
    {"HEAD", "/healthz", 200, "GET /healthz"},
    {"HEAD", "/app/web", 200, "GET /app/{name}", "", "", {{"name", "web"}}},
    {"HEAD", "/", 200, "GET /"},
    // The root and the assets subtree.
    {"GET", "/", 200, "GET /"},
    {"GET", "/assets/", 200, "GET /assets/"},
    {"GET", "/assets/htmx.min.js", 200, "GET /assets/"},
    {"GET", "/assets/deeper/x.js", 200, "GET /assets/"},
    {"GET", "/assets", 301, "", "/assets/"},
    {"HEAD", "/assets?v=2", 301, "", "/assets/?v=2"},
    // Unclean paths.
    {"GET", "//x", 301, "", "/x"},
    {"GET", "/a/../b", 301, "", "/b"},
    {"GET", "/app/./web?x=1", 301, "", "/app/web?x=1"},
    {"GET", "/x/..", 301, "", "/"},
    {"POST", "/deploy//inspect", 301, "", "/deploy/inspect"},
    {"GET", "/partials//apps/", 301, "", "/partials/apps/"},
    {"GET", "//assets", 301, "", "/assets/"},
    // Other methods only.
    {"GET", "/deploy/inspect", 405, "", "", "POST"},
    {"POST", "/", 405, "", "", "GET, HEAD"},
    {"POST", "/app/web", 405, "", "", "GET, HEAD"},
    {"GET", "/app/web/scale", 405, "", "", "POST"},
    {"DELETE", "/deploy", 405, "", "", "GET, HEAD, POST"},
    {"PUT", "/login", 405, "", "", "GET, HEAD, POST"},
    {"POST", "/assets", 405, "", "", "GET, HEAD"},
    {"HEAD", "/logout", 405, "", "", "POST"},
    // Nothing.
    {"GET", "/nothing-here", 404},
    {"GET", "/app/", 404},
    {"GET", "/app", 404},
    {"GET", "/app/web/", 404},
    {"GET", "/partials/apps/", 404},
    {"GET", "/Deploy", 404},
    // Malformed percent-encoding.
    {"GET", "/a%zz", 400},
    {"GET", "/app/web%2", 400},
};

// match() gets the raw path and query rather than the decoded path, so splitting and decoding
// happen in the router. The 404 and 400 rows expect an empty route, location, allow and params.
TEST_F(RouterTest, MatchesByTheTableRules) {
  for (const auto& c : kCases) {
    const std::string name = c.method + " " + c.target;
    auto req = http::newRequest(c.method, c.target);
    auto m = router_.match(req.method, req.raw_path, req.raw_query);
    EXPECT_EQ(m.status, c.status) << name;
    EXPECT_EQ(patternOf(m), c.route) << name;
    EXPECT_EQ(m.location, c.location) << name;
    EXPECT_EQ(m.allow, c.allow) << name;
    EXPECT_EQ(m.params, c.params) << name;
  }
}

// Builds a concrete target for each pattern, with v1, v2 and so on in place of each {…} and a file
// name after a subtree slash, then dispatches it. Every route must answer a request of its own
// shape, so no other pattern in the table may shadow it.
TEST_F(RouterTest, EveryRouteAnswersItsOwnPattern) {
  for (const auto& pattern : kRoutes) {
    // "GET /a/{x}/b" → GET /a/v1/b; a subtree gets a file name.
    auto space = pattern.find(' ');
    std::string method = pattern.substr(0, space), path, rest = pattern.substr(space + 1);
    int n = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '{') {
        // i lands on the closing brace, and the loop's ++i then steps past it.
        i = rest.find('}', i);
        path += "v" + std::to_string(++n);
      } else {
        path.push_back(rest[i]);
      }
    }
    // The size check spares the root "/", which is a whole-path route and must be requested as is.
    if (path.size() > 1 && path.back() == '/') path += "file.js";
    ran_.clear();
    http::Request req = http::newRequest(method, path);
    http::Response res;
    router_.dispatch(res, req);
    EXPECT_EQ(ran_, pattern) << path;
    EXPECT_EQ(res.status, 200) << path;
  }
}

// dispatch decodes parameters into req.params, so %20 arrives as a space. param() returns "" for a
// name the route lacks, and the query has no effect on matching.
TEST_F(RouterTest, DispatchRunsTheHandlerWithDecodedParams) {
  http::Request req = http::newRequest("POST", "/deploy/draft/a%20b/card/7?x=1");
  http::Response res;
  router_.dispatch(res, req);
  EXPECT_EQ(ran_, "POST /deploy/draft/{id}/card/{i}");
  EXPECT_EQ(req.param("id"), "a b");
  EXPECT_EQ(req.param("i"), "7");
  EXPECT_EQ(req.param("missing"), "");
  EXPECT_EQ(res.body, "ran POST /deploy/draft/{id}/card/{i}");
}

// When no handler runs, dispatch writes the answer itself: the plain 404, a 405 with Allow, a 301
// whose HTML body appears for GET but stays empty for POST, and a 400 for a path that will not
// decode.
TEST_F(RouterTest, DispatchAnswersWhatNoHandlerTakes) {
  struct Answer {
    std::string method, target;
    int status;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  const Answer answers[] = {
      {"GET", "/nothing-here", 404,
       {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
       "404 page not found\n"},
      {"GET", "/deploy/inspect", 405,
       {{"Allow", "POST"}, {"Content-Type", "text/plain; charset=utf-8"}},
       "Method Not Allowed\n"},
      {"GET", "/a/../b?q=1", 301,
       {{"Location", "/b?q=1"}, {"Content-Type", "text/html; charset=utf-8"}},
       "<a href=\"/b?q=1\">Moved Permanently</a>.\n"},
      {"POST", "//setup", 301, {{"Location", "/setup"}}, ""},
      {"GET", "/a%zz", 400, {{"Content-Type", "text/plain; charset=utf-8"}}, "400 Bad Request\n"},
  };
  for (const auto& a : answers) {
    ran_.clear();
    http::Request req = http::newRequest(a.method, a.target);
    http::Response res;
    router_.dispatch(res, req);
    EXPECT_EQ(ran_, "") << a.target;
    EXPECT_EQ(res.status, a.status) << a.target;
    for (const auto& [name, value] : a.headers) EXPECT_EQ(res.header(name), value) << a.target << " " << name;
    EXPECT_EQ(res.body, a.body) << a.target;
  }
}

// handle() throws invalid_argument for a missing method, a path without a leading '/', an empty
// segment, an unclosed brace, a brace not spanning a whole segment, an empty or repeated parameter
// name, and a method and shape already registered, even when only the parameter name differs.
TEST(RouterPatterns, RejectsMalformedAndRepeatedPatterns) {
  http::Router router;
  router.handle("GET /app/{name}", [](http::Response&, const http::Request&) {});
  for (const char* bad : {"/app", "GET app", "GET /a//b", "GET /a/{b", "GET /a/x{b}", "GET /a/{}",
                          "GET /{a}/{a}", "GET /app/{other}"}) {
    EXPECT_THROW(router.handle(bad, [](http::Response&, const http::Request&) {}),
                 std::invalid_argument)
        << bad;
  }
  // Same shape, other method: a different route.
  EXPECT_NO_THROW(router.handle("POST /app/{name}", [](http::Response&, const http::Request&) {}));
}

// Precedence does not depend on registration order. /a/b/c picks /{p}/b/c, with two literals, over
// /a/{x}/{y}, with one. /a/z/c, which /{p}/b/c rejects, falls back to the one-literal route.
TEST(RouterPatterns, MoreLiteralSegmentsWinWhateverTheOrder) {
  // Registered so that the first match would be the wrong one.
  http::Router router;
  std::string ran;
  for (const char* pattern : {"POST /deploy/{name}", "POST /deploy/inspect", "GET /a/{x}/{y}",
                              "GET /{p}/b/c", "GET /{p}/{q}/{r}"}) {
    // ran is captured by reference and must outlive every dispatch below, while pattern is copied
    // because the loop variable changes.
    router.handle(pattern, [&ran, pattern](http::Response&, const http::Request&) { ran = pattern; });
  }
  const std::pair<const char*, const char*> cases[] = {
      {"POST /deploy/inspect", "POST /deploy/inspect"},
      {"POST /deploy/web", "POST /deploy/{name}"},
      {"GET /a/b/c", "GET /{p}/b/c"},
      {"GET /a/z/c", "GET /a/{x}/{y}"},
      {"GET /z/z/z", "GET /{p}/{q}/{r}"},
  };
  for (auto [request, want] : cases) {
    std::string_view text = request;
    auto space = text.find(' ');
    http::Request req = http::newRequest(std::string(text.substr(0, space)), std::string(text.substr(space + 1)));
    http::Response res;
    ran.clear();
    router.dispatch(res, req);
    EXPECT_EQ(ran, want) << request;
  }
}

// At equal literal counts a route spanning the exact segment count beats the subtree, so /files/a
// goes to {name}. Deeper paths and the subtree root itself go to the subtree.
TEST(RouterPatterns, WholePathBeatsSubtreeAtEqualLiterals) {
  http::Router router;
  std::string ran;
  router.handle("GET /files/", [&](http::Response&, const http::Request&) { ran = "tree"; });
  router.handle("GET /files/{name}", [&](http::Response&, const http::Request&) { ran = "one"; });
  for (auto [target, want] : {std::pair{"/files/a", "one"}, {"/files/a/b", "tree"}, {"/files/", "tree"}}) {
    http::Request req = http::newRequest("GET", target);
    http::Response res;
    router.dispatch(res, req);
    EXPECT_EQ(ran, want) << target;
  }
}

// cleanPath works on the raw text, so %2E%2E is not treated as "..". ".." at the root stays at
// "/", empty input becomes "/", and a missing leading slash is added. A trailing slash survives
// only when the input ended in '/'.
TEST(CleanPath, KeepsOneLeadingAndTheTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"/", "/"},          {"a", "/a"},         {"//", "/"},
      {"/a/./b/", "/a/b/"}, {"/..", "/"},      {"/a/../", "/"},     {"/a/b/..", "/a"},
      {"/a//b", "/a/b"},  {"/a/%2E%2E/b", "/a/%2E%2E/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(http::cleanPath(in), want) << in;
}

}  // namespace
