/*
 * Tests media-type parsing and multipart form parsing on their own, without a request.
 * parseMediaType lowercases the type and the parameter names and unquotes values.
 * parseMultipartForm keeps only named form-data parts.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MediaType, TypeAndParameters) {
  struct Case {
    std::string in;
    std::optional<std::string> type;
    std::map<std::string, std::string> params;
  };
  // A parameter without '=' is skipped and later ones still parse. An unterminated quote drops
  // that parameter, and whitespace-only input has no type.
  const Case cases[] = {
      {"text/HTML; Charset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
      {"multipart/form-data; boundary=\"a b;c\\\"d\"", "multipart/form-data", {{"boundary", "a b;c\"d"}}},
      {"form-data; name=\"spec\"; filename=\"\"", "form-data", {{"name", "spec"}, {"filename", ""}}},
      {"a/b; junk; x=1", "a/b", {{"x", "1"}}},
      {"a/b; x=\"unterminated", "a/b", {}},
      {"  ", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = http::parseMediaType(c.in);
    ASSERT_EQ(got.has_value(), c.type.has_value()) << c.in;
    if (!got) continue;
    EXPECT_EQ(got->type, *c.type) << c.in;
    EXPECT_EQ(got->params, c.params) << c.in;
  }
}

TEST(Multipart, PartsWithoutANameAreSkipped) {
  const std::string body =
      "--b\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n"
      "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nnot form-data\r\n"
      "--b\r\nContent-Disposition: form-data\r\n\r\nno name\r\n"
      "--b\r\n\r\nno headers at all\r\n"
      "--b  \r\nContent-Disposition: form-data; name=\"kept\"\r\n\r\nafter padding\r\n"
      "--b--";
  // The delimiter line may carry trailing spaces. An empty boundary is an error, while a body
  // holding only the closing delimiter gives an empty list.
  EXPECT_EQ(http::parseMultipartForm(body, "b"), (http::Values{{"kept", "after padding"}}));
  EXPECT_EQ(http::parseMultipartForm(body, ""), std::nullopt);
  EXPECT_EQ(http::parseMultipartForm("--b--", "b"), http::Values{});
}

}  // namespace
