/*
 * Tests the static asset handler, which serves an in-memory map of names to bytes under a prefix.
 * The tests cover lookup, content types, the folder listing, validators, conditional requests and
 * byte ranges, and separately the range parser, the extension table and the built-in asset set.
 * The fixture builds one handler per test and calls it directly, so every response keeps bodies a
 * listener would strip for HEAD.
 */
#include "http/static_files.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const auto kModified = std::chrono::system_clock::from_time_t(1700000000);  // Tue, 14 Nov 2023 22:13:20 GMT

class StaticFilesTest : public ::testing::Test {
 protected:
  // The modification time carries an extra 500ms, which the handler must drop because HTTP dates
  // have whole seconds. The Last-Modified value and the If-Modified-Since rows depend on that. The
  // names with '&', '<', ' ' and ':' exercise escaping in the listing.
  StaticFilesTest()
      : handler_(http::staticAssets("/assets/",
                                    {{"app.css", "body{color:red}"},
                                     {"digits.js", "0123456789"},
                                     {"a&b <x>.svg", "<svg/>"},
                                     {"odd:name", "?"}},
                                    kModified + 500ms)) {}

  // The given headers replace the request's header set outright rather than merging.
  http::Response get(const std::string& target, http::Headers headers = {},
                     const std::string& method = "GET") {
    http::Request req = http::newRequest(method, target);
    req.headers = std::move(headers);
    http::Response res;
    handler_(res, req);
    return res;
  }

  std::string etagOf(const std::string& target) { return get(target).header("ETag"); }

  http::Handler handler_;
};

TEST_F(StaticFilesTest, ServesFilesWithTypeAndValidators) {
  auto res = get("/assets/app.css?v=3");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "body{color:red}");
  EXPECT_EQ(res.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(res.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(res.header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  const std::string etag = res.header("ETag");
  // The tag is quoted, 32 characters between the quotes and 34 in all. Different content gives a
  // different tag, and repeated requests give the same one.
  EXPECT_EQ(etag.size(), 34u);
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(etag.back(), '"');
  EXPECT_NE(etag, etagOf("/assets/digits.js"));
  EXPECT_EQ(etag, etagOf("/assets/app.css"));  // computed once, stable

  EXPECT_EQ(get("/assets/digits.js").header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/assets/digits.js", {}, "HEAD").body, "0123456789");  // the listener drops it
}

// Only names directly under the prefix are served. A trailing slash, a subdirectory, ".." and a
// path outside the prefix all give the plain 404.
TEST_F(StaticFilesTest, UnknownNamesAreNotFound) {
  for (const char* target : {"/assets/missing.js", "/assets/app.css/", "/assets/sub/app.css",
                             "/assets/..", "/elsewhere/app.css"}) {
    auto res = get(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found\n") << target;
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8") << target;
  }
}

// The listing is in byte order: '&' sorts before 'p'. Each href is path-escaped and each text
// HTML-escaped. The name with ':' gets a "./" prefix, so the part before the colon is not read as
// a URL scheme.
TEST_F(StaticFilesTest, FolderListsEscapedNames) {
  auto res = get("/assets/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a&amp;b%20%3Cx%3E.svg\">a&amp;b &lt;x&gt;.svg</a>\n"
            "<a href=\"app.css\">app.css</a>\n"
            "<a href=\"digits.js\">digits.js</a>\n"
            "<a href=\"./odd:name\">odd:name</a>\n"
            "</pre>\n");
}

// If-None-Match compares weakly, so a W/ prefix or '*' still matches, and when present it alone
// decides, ignoring If-Modified-Since. If-Match needs an exact strong match. An unreadable date is
// ignored, not rejected. If-Unmodified-Since fails with 412 only when the file is newer.
TEST_F(StaticFilesTest, ConditionalRequests) {
  const std::string etag = etagOf("/assets/digits.js");
  struct Case {
    std::string name;
    http::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"matching tag", {{"If-None-Match", etag}}, 304},
      {"tag in a list", {{"If-None-Match", "\"other\", W/" + etag}}, 304},
      {"any tag", {{"If-None-Match", "*"}}, 304},
      {"other tag", {{"If-None-Match", "\"other\""}}, 200},
      {"tag wins over date",
       {{"If-None-Match", "\"other\""}, {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}},
       200},
      {"not modified since", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 304},
      {"modified since", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {"unreadable date", {{"If-Modified-Since", "soon"}}, 200},
      {"if-match ok", {{"If-Match", etag}}, 200},
      {"if-match weak fails", {{"If-Match", "W/" + etag}}, 412},
      {"if-match other", {{"If-Match", "\"other\""}}, 412},
      {"unmodified since", {{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 200},
      {"modified after", {{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 412},
  };
  for (const auto& c : cases) {
    auto res = get("/assets/digits.js", c.headers);
    EXPECT_EQ(res.status, c.status) << c.name;
    // A 304 carries the ETag but no body, Content-Type or Last-Modified.
    if (c.status == 304) {
      EXPECT_EQ(res.body, "") << c.name;
      EXPECT_EQ(res.header("ETag"), etag) << c.name;
      EXPECT_EQ(res.header("Content-Type"), "") << c.name;
      EXPECT_EQ(res.header("Last-Modified"), "") << c.name;
    }
  }
}

TEST_F(StaticFilesTest, SingleRanges) {
  const std::string etag = etagOf("/assets/digits.js");
  struct Case {
    std::string name;
    http::Headers headers;
    int status;
    std::string body, content_range;
  };
  const Case cases[] = {
      {"first bytes", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/10"},
      {"open end", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix", {{"Range", "bytes=-2"}}, 206, "89", "bytes 8-9/10"},
      {"suffix longer than file", {{"Range", "bytes=-50"}}, 206, "0123456789", "bytes 0-9/10"},
      {"end past the file", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {"past the end", {{"Range", "bytes=10-12"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"empty suffix", {{"Range", "bytes=-0"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"reversed", {{"Range", "bytes=5-2"}}, 416, "invalid range\n", ""},
      {"other unit", {{"Range", "lines=1-2"}}, 416, "invalid range\n", ""},
      {"matching If-Range tag", {{"Range", "bytes=0-0"}, {"If-Range", etag}}, 206, "0", "bytes 0-0/10"},
      {"stale If-Range tag", {{"Range", "bytes=0-0"}, {"If-Range", "\"old\""}}, 200, "0123456789", ""},
      {"weak If-Range tag", {{"Range", "bytes=0-0"}, {"If-Range", "W/" + etag}}, 200, "0123456789", ""},
      {"matching If-Range date",
       {{"Range", "bytes=1-1"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 206, "1", "bytes 1-1/10"},
      {"stale If-Range date",
       {{"Range", "bytes=1-1"}, {"If-Range", "Tue, 14 Nov 2023 22:13:21 GMT"}}, 200, "0123456789", ""},
      {"ranges covering more than the file", {{"Range", "bytes=0-9,0-9"}}, 200, "0123456789", ""},
  };
  // When the ranges add up to more bytes than the file, the whole file is sent with 200, as the
  // last row shows.
  for (const auto& c : cases) {
    auto res = get("/assets/digits.js", c.headers);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
    EXPECT_EQ(res.header("Content-Range"), c.content_range) << c.name;
  }
}

// Three ranges yield a multipart/byteranges body, whose boundary is read back from Content-Type.
// Each part repeats its range and the file's type. The suffix -1 on ten bytes resolves to 9-9, and
// the body ends with the closing delimiter and a CRLF.
TEST_F(StaticFilesTest, MultipleRangesAreMultipart) {
  auto res = get("/assets/digits.js", {{"Range", "bytes=0-1, 5-6,-1"}});
  EXPECT_EQ(res.status, 206);
  const std::string type = res.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string b = type.substr(prefix.size());
  EXPECT_FALSE(b.empty());
  const std::string part_type = "Content-Type: text/javascript; charset=utf-8\r\n";
  EXPECT_EQ(res.body, "--" + b + "\r\nContent-Range: bytes 0-1/10\r\n" + part_type + "\r\n01\r\n" +
                          "--" + b + "\r\nContent-Range: bytes 5-6/10\r\n" + part_type + "\r\n56\r\n" +
                          "--" + b + "\r\nContent-Range: bytes 9-9/10\r\n" + part_type + "\r\n9\r\n" +
                          "--" + b + "--\r\n");
}

// ok is false only for syntax errors, including a number too large for 64 bits. An empty header,
// or one without ranges, is ok and empty. Unsatisfiable ranges are dropped, and no_overlap is set
// only when ranges were given and none survived. Results are start and length, so 1-2 gives {1, 2}
// and -3 on ten bytes gives {7, 3}.
TEST(ParseRange, Forms) {
  struct Case {
    std::string header;
    std::uint64_t size;
    bool ok, no_overlap;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // start, length
  };
  const Case cases[] = {
      {"", 10, true, false, {}},
      {"bytes=", 10, true, false, {}},
      {"bytes=0-0", 10, true, false, {{0, 1}}},
      {"bytes= 1-2 , ,-3", 10, true, false, {{1, 2}, {7, 3}}},
      {"bytes=20-,3-4", 10, true, false, {{3, 2}}},
      {"bytes=20-", 10, true, true, {}},
      {"bytes=0-", 0, true, true, {}},
      {"bytes=-1", 0, true, true, {}},
      {"bytes=a-b", 10, false, false, {}},
      {"bytes=1", 10, false, false, {}},
      {"bytes=-", 10, false, false, {}},
      {"bytes=+1-2", 10, false, false, {}},
      {"bytes=99999999999999999999-", 10, false, false, {}},
  };
  for (const auto& c : cases) {
    auto got = http::parseRange(c.header, c.size);
    EXPECT_EQ(got.ok, c.ok) << c.header;
    EXPECT_EQ(got.no_overlap, c.no_overlap) << c.header;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    // Ranges are collected only when ok, matching the empty lists expected for syntax errors.
    if (got.ok)
      for (const auto& r : got.ranges) ranges.emplace_back(r.start, r.length);
    EXPECT_EQ(ranges, c.ranges) << c.header;
  }
}

// Extensions match case-insensitively. A missing or unknown extension gives
// application/octet-stream. Text types carry a utf-8 charset and the others do not.
TEST(ContentTypeFor, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"app.css", "text/css; charset=utf-8"},
      {"htmx.min.js", "text/javascript; charset=utf-8"},
      {"index.HTML", "text/html; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"data.json", "application/json"},
      {"icon.png", "image/png"},
      {"font.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"archive.xyz", "application/octet-stream"},
  };
  for (auto [name, want] : cases) EXPECT_EQ(http::contentTypeFor(name), want) << name;
}

// The built-in set must contain these names, and every name must be flat with no '/', because the
// handler serves only names directly under its prefix.
TEST(EmbeddedAssets, AreServedByName) {
  auto files = http::embeddedAssets();
  for (const char* name : {"app.css", "htmx.min.js", "xterm.js", "xterm.css", "addon-fit.js"})
    EXPECT_TRUE(files.contains(name)) << name;
  for (const auto& [name, bytes] : files) EXPECT_EQ(name.find('/'), std::string::npos) << name;
}

}  // namespace
