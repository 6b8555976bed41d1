/*
 * Table tests for the string path helpers cleanPath, joinPath, parentDir and baseName, which
 * collapse repeated slashes, resolve "." and "..", and drop trailing slashes.
 */
#include "util/path.hpp"

#include <gtest/gtest.h>

namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

TEST(Path, CleanTable) {
  const CleanCase cases[] = {
      {"", "."},          {"/", "/"},         {"//x", "/x"},     {"/a/../b", "/b"},
      {"a/./b/", "a/b"},  {"../a", "../a"},   {"/../a", "/a"},   {"a/..", "."},
      {"/srv/vyr/run/state/", "/srv/vyr/run/state"},            {"a//b///c", "a/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::cleanPath(c.in), c.want) << c.in;
}

TEST(Path, JoinParentBase) {
  EXPECT_EQ(util::joinPath("/run/vyr", "state"), "/run/vyr/state");
  EXPECT_EQ(util::joinPath("", ".local/share/vyr/apps"), ".local/share/vyr/apps");
  // The joined result is cleaned, so the second part's leading slash does not restart at the root:
  // "/a/" plus "/b/" gives "/a/b".
  EXPECT_EQ(util::joinPath("/a/", "/b/"), "/a/b");
  // parentDir("state") is ".", and joining "." with "logs" yields plain "logs", with no "./" in
  // front.
  EXPECT_EQ(util::joinPath(util::parentDir("state"), "logs"), "logs");
  EXPECT_EQ(util::parentDir("/srv/vyr/run/state/"), "/srv/vyr/run");
  EXPECT_EQ(util::parentDir("/x"), "/");
  EXPECT_EQ(util::baseName("/srv/deploy/web-1.img"), "web-1.img");
  // As with cleanPath, an empty input stands for ".", and a trailing slash is ignored when taking
  // the last element.
  EXPECT_EQ(util::baseName(""), ".");
  EXPECT_EQ(util::baseName("a/b/"), "b");
}

}  // namespace
