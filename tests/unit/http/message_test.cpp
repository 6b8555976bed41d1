/*
 * Unit tests that pin down the HTTP message helpers: percent escaping and decoding, query and form
 * parsing, request target splitting, header and cookie lookup, the error and redirect response
 * helpers, date formatting, content sniffing and the origin check. Most tests are table-driven.
 * Each row goes through one helper, and its input is streamed into the failure message so a
 * failing row names itself. Requests come from newRequest, which the tests expect to split the
 * target into raw path, raw query and decoded path before any form or cookie accessor runs.
 */
#include "http/message.hpp"

#include <gtest/gtest.h>

namespace {

// Builds a POST request. An empty content_type leaves Content-Type unset rather than adding an
// empty header.
http::Request post(std::string target, std::string content_type, std::string body) {
  http::Request req = http::newRequest("POST", std::move(target), std::move(body));
  if (!content_type.empty()) req.headers.emplace("Content-Type", std::move(content_type));
  return req;
}

// Query escaping turns a space into '+' and percent-encodes every reserved character, including
// '+' itself, so a literal plus survives a round trip. Letters, digits and -_.~ pass through
// unchanged. Each byte of a multibyte UTF-8 character becomes its own uppercase %XX, so the dash
// becomes three escapes.
TEST(Escaping, QueryEscapeUsesPlusAndPercent) {
  // The NUL row uses the length constructor, because a plain string literal would stop at the
  // first NUL byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain-Text_1.2~", "plain-Text_1.2~"},
      {"a b", "a+b"},
      {"spec \"x\" — invalid", "spec+%22x%22+%E2%80%94+invalid"},
      {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::queryEscape(in), want) << in;
}

// Path escaping differs from query escaping in both directions. A space becomes %20, and
// sub-delimiters such as + : @ = & $ stay literal. '/', '?', ';', ',', '#' and '%' are escaped, so
// a value fits inside one path segment.
TEST(Escaping, PathEscapeKeepsSubDelimitersButNotSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"web-1", "web-1"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"a+b:c@d=e&f$", "a+b:c@d=e&f$"},
      {"q?;,#%", "q%3F%3B%2C%23%25"},
      {"\"<é>", "%22%3C%C3%A9%3E"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::pathEscape(in), want) << in;
}

TEST(Escaping, PercentDecode) {
  // want is nullopt when the input holds a malformed escape. plus_is_space selects query-style
  // decoding.
  struct Case {
    std::string in;
    bool plus_is_space;
    std::optional<std::string> want;
  };
  // Hex digits are accepted in either case, as %2f shows. A '%' not followed by two hex digits
  // fails the whole decode instead of passing through: a trailing '%', a single digit, non-hex
  // digits, and '%%41', where the first '%' sees '%4'. Without plus_is_space a '+' stays literal.
  const Case cases[] = {
      {"web%2Dx", false, "web-x"},
      {"a%2fb", false, "a/b"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%E2%80%94", false, "—"},
      {"%00", false, std::string("\0", 1)},
      {"100%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"%zz", true, std::nullopt},
      {"%%41", false, std::nullopt},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::percentDecode(c.in, c.plus_is_space), c.want) << c.in;
  // Escape and decode are inverse.
  const std::string all = "a b+c/d?e&f=g%h—\x01";
  // Query escaping must be undone with plus_is_space true, since a space became '+' and a real '+'
  // became %2B. Path escaping leaves '+' literal, so its decode must not turn '+' into a space.
  EXPECT_EQ(http::percentDecode(http::queryEscape(all), true), all);
  EXPECT_EQ(http::percentDecode(http::pathEscape(all), false), all);
}

// Pairs split on '&' and then at the first '=' before decoding, so an encoded '=' stays inside the
// value ("z%3Dw" gives "z=w"). Empty segments vanish, and a key without '=' gets an empty value. A
// pair that fails to decode is dropped, as is the pair holding ';'. Repeated keys keep their
// order.
TEST(Escaping, ParseQuerySkipsWhatDoesNotDecode) {
  const http::Values want = {{"a", "1"}, {"b", "two words"}, {"a", "3"}, {"flag", ""}, {"e", ""},
                             {"x y", "z=w"}};
  EXPECT_EQ(http::parseQuery("a=1&b=two+words&&a=3&flag&bad=%zz&e=&semi=1;2&x%20y=z%3Dw"), want);
  EXPECT_TRUE(http::parseQuery("").empty());
}

// form() lists the decoded body fields first, in body order, then the query fields. formValue
// returns the first value for a key, so a body field shadows a query field of the same name, and
// an absent key yields "". The charset parameter does not stop the urlencoded type from being
// recognised.
TEST(Form, BodyFieldsComeBeforeQueryFields) {
  auto req = post("/deploy?name=fromquery&only=q", "application/x-www-form-urlencoded; charset=UTF-8",
                  "name=frombody&spec=a+b&name=second");
  const http::Values want = {{"name", "frombody"}, {"spec", "a b"}, {"name", "second"},
                             {"name", "fromquery"}, {"only", "q"}};
  EXPECT_EQ(req.form(), want);
  EXPECT_EQ(req.formValue("name"), "frombody");
  EXPECT_EQ(req.formValue("only"), "q");
  EXPECT_EQ(req.formValue("missing"), "");
  EXPECT_EQ(req.formValues("name"), (std::vector<std::string>{"frombody", "second", "fromquery"}));
}

// The body is parsed only for POST, PUT and PATCH with the urlencoded media type, compared
// case-insensitively. Every other method or type leaves just the query, so formValue("a") falls
// back to "query".
TEST(Form, BodyIsReadOnlyForFormPosts) {
  struct Case {
    std::string method, content_type;
    std::string want;  // formValue("a")
  };
  const Case cases[] = {
      {"POST", "application/x-www-form-urlencoded", "body"},
      {"PUT", "Application/X-WWW-Form-Urlencoded", "body"},
      {"PATCH", "application/x-www-form-urlencoded", "body"},
      {"GET", "application/x-www-form-urlencoded", "query"},
      {"DELETE", "application/x-www-form-urlencoded", "query"},
      {"POST", "text/plain", "query"},
      {"POST", "", "query"},
  };
  for (const auto& c : cases) {
    http::Request req = http::newRequest(c.method, "/x?a=query", "a=body");
    // The lowercase header name still counts, because header lookup ignores case.
    if (!c.content_type.empty()) req.headers.emplace("content-type", c.content_type);
    EXPECT_EQ(req.formValue("a"), c.want) << c.method << " " << c.content_type;
  }
}

// In multipart parsing, text before the first delimiter and after the closing one is ignored. A
// line that merely starts with "--XyZ" is body text. A part with a non-empty filename is left out,
// while filename="" keeps the part. Quoted-pair escapes in the name are undone, the
// Content-Disposition name is matched in any case, and the boundary parameter may be quoted.
TEST(Form, MultipartFieldsBeforeQueryAndFilesLeftOut) {
  const std::string body =
      "preamble to ignore\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"spec\"\r\n"
      "\r\n"
      "name = \"web\"\r\n"
      "--XyZ is not a boundary line here\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "file bytes\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"q\\\"uoted\"; filename=\"\"\r\n"
      "\r\n"
      "v\r\n"
      "--XyZ--\r\n"
      "epilogue";
  auto req = post("/deploy/raw?spec=fromquery", "multipart/form-data; boundary=\"XyZ\"", body);
  // The first value keeps its inner CRLF and the look-alike line; only the CRLF before the next
  // delimiter is removed. The "empty" part's body is one bare CRLF, which belongs to the
  // delimiter, so its value is "". Multipart fields come before the query's spec.
  const http::Values want = {{"spec", "name = \"web\"\r\n--XyZ is not a boundary line here"},
                             {"empty", ""},
                             {"q\"uoted", "v"},
                             {"spec", "fromquery"}};
  EXPECT_EQ(req.form(), want);
}

// A multipart body that cannot be parsed to its closing delimiter contributes no fields at all,
// not a partial list. The query field still appears.
TEST(Form, MalformedMultipartGivesOnlyQueryFields) {
  const std::string bodies[] = {
      "",
      "no boundary at all",
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnever closed",
      "--b\r\nContent-Disposition: form-data; name=\"a\"",
  };
  for (const auto& body : bodies) {
    auto req = post("/x?a=q", "multipart/form-data; boundary=b", body);
    EXPECT_EQ(req.form(), (http::Values{{"a", "q"}})) << body;
  }
  // Bare line feeds are accepted like CRLF.
  auto req = post("/x", "multipart/form-data; boundary=b",
                  "--b\nContent-Disposition: form-data; name=\"a\"\n\nlf\n--b--\n");
  EXPECT_EQ(req.formValue("a"), "lf");
}

// Header names match case-insensitively, and a missing header reads as "". With two Cookie headers
// both are scanned in insertion order, so the first occurrence of a cookie name wins.
TEST(Request, HeadersAndCookies) {
  http::Request req = http::newRequest("GET", "/");
  req.headers.emplace("Cookie", "theme=dark; vyr_dash_session=abc.def ;bad name=x");
  req.headers.emplace("cookie", "quoted=\"q v\"; vyr_dash_session=second; evil=a\\b");
  req.headers.emplace("X-Forwarded-Proto", "https");
  EXPECT_EQ(req.header("x-forwarded-proto"), "https");
  EXPECT_TRUE(req.hasHeader("COOKIE"));
  EXPECT_FALSE(req.hasHeader("Authorization"));
  EXPECT_EQ(req.header("Authorization"), "");
  // The first header's value beats "second", and the space before ';' is trimmed off.
  EXPECT_EQ(req.cookie("vyr_dash_session"), "abc.def");
  EXPECT_EQ(req.cookie("theme"), "dark");
  // Surrounding double quotes are stripped from the value.
  EXPECT_EQ(req.cookie("quoted"), "q v");
  // A backslash is not allowed in a cookie value, so the cookie is reported as absent rather than
  // returned raw.
  EXPECT_EQ(req.cookie("evil"), std::nullopt);
  EXPECT_EQ(req.cookie("missing"), std::nullopt);
}

// newRequest keeps target verbatim, splits the query off at the first '?', and decodes the path.
// For an absolute-form target the scheme, matched in any case, and the authority are dropped, and
// a missing path becomes '/'. A path that fails to decode is kept raw in path instead of being
// rejected.
TEST(Request, NewRequestSplitsTheTarget) {
  struct Case {
    std::string target, raw_path, raw_query, path;
  };
  const Case cases[] = {
      {"/app/web%2Dx?err=a+b", "/app/web%2Dx", "err=a+b", "/app/web-x"},
      {"/", "/", "", "/"},
      {"/a?", "/a", "", "/a"},
      {"http://example.com/x/y?z=1", "/x/y", "z=1", "/x/y"},
      {"HTTP://example.com", "/", "", "/"},
      {"/bad%zz", "/bad%zz", "", "/bad%zz"},
  };
  for (const auto& c : cases) {
    auto req = http::newRequest("GET", c.target);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.raw_path, c.raw_path) << c.target;
    EXPECT_EQ(req.raw_query, c.raw_query) << c.target;
    EXPECT_EQ(req.path, c.path) << c.target;
  }
}

// plainError replaces status and body, appends a newline, and sets the plain-text type and
// nosniff, while keeping headers set earlier. addHeader appends and setHeader replaces every value
// of a name regardless of case, as the counts 2 and then 1 show.
TEST(Response, PlainErrorAndHeaders) {
  http::Response res;
  res.setHeader("Allow", "GET");
  res.addHeader("Set-Cookie", "a=1");
  res.addHeader("set-cookie", "b=2");
  res.body = "old";
  http::plainError(res, 404, "404 page not found");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
  EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.header("Allow"), "GET");
  EXPECT_EQ(res.headers.count("Set-Cookie"), 2u);
  res.setHeader("SET-COOKIE", "c=3");
  EXPECT_EQ(res.headers.count("Set-Cookie"), 1u);
  EXPECT_EQ(res.header("Set-Cookie"), "c=3");
}

// redirect resolves a relative location against the request path. "rollback" from /deploy/x/edit
// replaces the last segment, and "../c/./d/" from /a/b/ cleans to /a/c/d/ with its trailing slash
// kept. Absolute URLs pass untouched. The Location header is unescaped, while the link in the body
// is HTML-escaped. The body is written only for GET and HEAD; for POST, body and Content-Type stay
// empty.
TEST(Response, Redirect) {
  struct Case {
    std::string method, request_target, location;
    int status;
    std::string want_location, want_body;
  };
  const Case cases[] = {
      {"GET", "/", "/setup", 303, "/setup", "<a href=\"/setup\">See Other</a>.\n"},
      {"HEAD", "/", "/login", 303, "/login", "<a href=\"/login\">See Other</a>.\n"},
      {"POST", "/deploy", "/deploy?err=a+%22b%22", 303, "/deploy?err=a+%22b%22", ""},
      {"GET", "/x", "/a?q=<b>&c=\"d\"", 302, "/a?q=<b>&c=\"d\"",
       "<a href=\"/a?q=&lt;b&gt;&amp;c=&#34;d&#34;\">Found</a>.\n"},
      {"GET", "/deploy/x/edit", "rollback", 303, "/deploy/x/rollback",
       "<a href=\"/deploy/x/rollback\">See Other</a>.\n"},
      {"GET", "/a/b/", "../c/./d/", 301, "/a/c/d/", "<a href=\"/a/c/d/\">Moved Permanently</a>.\n"},
      {"GET", "/", "https://example.com/a/../b", 302, "https://example.com/a/../b",
       "<a href=\"https://example.com/a/../b\">Found</a>.\n"},
  };
  for (const auto& c : cases) {
    auto req = http::newRequest(c.method, c.request_target);
    http::Response res;
    http::redirect(res, req, c.location, c.status);
    EXPECT_EQ(res.status, c.status) << c.location;
    EXPECT_EQ(res.header("Location"), c.want_location) << c.location;
    EXPECT_EQ(res.body, c.want_body) << c.location;
    EXPECT_EQ(res.header("Content-Type"), c.want_body.empty() ? "" : "text/html; charset=utf-8")
        << c.location;
  }
}

// Formatting emits the fixed-width GMT form. Parsing also accepts the form with a two-digit year
// and the asctime form with its space-padded day. The bad inputs show the parser is strict: the
// zone must be GMT, the day must have two digits, the month must be known and the hour must be in
// range.
TEST(HttpDate, FormatsAndParsesTheThreeForms) {
  const auto when = std::chrono::system_clock::from_time_t(784111777);  // 1994-11-06 08:49:37
  EXPECT_EQ(http::formatHttpDate(when), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(http::parseHttpDate(text), when) << text;
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"})
    EXPECT_EQ(http::parseHttpDate(bad), std::nullopt) << bad;
}

// Sniffing skips leading whitespace before looking for an HTML opening tag. A table-row tag does
// not count, JSON is plain text, and the non-text bytes give the octet-stream type.
TEST(ContentType, DetectsHtmlTextAndBinary) {
  const std::pair<std::string, std::string> cases[] = {
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"\n  <div class=x>", "text/html; charset=utf-8"},
      {"<tr><td>row</td></tr>", "text/plain; charset=utf-8"},
      {"ok\n", "text/plain; charset=utf-8"},
      {"{\"a\":1}", "text/plain; charset=utf-8"},
      {std::string("\x89PNG\r\n\x1a\n", 8), "application/octet-stream"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(http::detectContentType(body), want) << body;
}

// The check passes when Origin is empty or when its host and port equal the Host header, ignoring
// case. The scheme and any path, query or fragment are ignored. Ports must match as written, so a
// port on one side only fails. "null", an empty authority and a host hidden behind userinfo all
// fail.
TEST(OriginAllowed, OnlyNoOriginOrTheRequestsOwnHost) {
  struct Case {
    const char* name;
    std::string origin;
    std::string host;
    bool allowed;
  };
  const Case cases[] = {
      {"no origin", "", "dash.example:7070", true},
      {"same host and port", "http://dash.example:7070", "dash.example:7070", true},
      {"https page", "https://dash.example", "dash.example", true},
      {"case differs", "HTTP://Dash.Example:7070", "dash.EXAMPLE:7070", true},
      {"trailing path ignored", "http://dash.example:7070/x?y#z", "dash.example:7070", true},
      {"ipv6 literal", "http://[::1]:7070", "[::1]:7070", true},
      {"other host", "http://evil.example", "dash.example", false},
      {"other port", "http://dash.example:8080", "dash.example:7070", false},
      {"port only on one side", "http://dash.example", "dash.example:7070", false},
      {"host as suffix", "http://evil-dash.example", "dash.example", false},
      {"opaque origin", "null", "dash.example", false},
      {"no authority", "file://", "dash.example", false},
      {"userinfo is not the host", "http://dash.example@evil.example", "dash.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::originAllowed(c.origin, c.host), c.allowed) << c.name;
  }
}

}  // namespace
