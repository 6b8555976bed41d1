/*
 * Checks that each named asset and template can be looked up from the program through
 * util::embeddedFile, that an unknown name gives an empty result, and that the bundled htmx script
 * contains its expected version text.
 */
#include "util/embedded.hpp"

#include <gtest/gtest.h>

TEST(Embedded, AssetsAndTemplatesAreCompiledIn) {
  for (const char* name : {"assets/app.css", "assets/htmx.min.js", "assets/xterm.js",
                           "assets/xterm.css", "assets/addon-fit.js", "templates/base.html"}) {
    auto bytes = util::embeddedFile(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    // Requiring more than ten bytes catches an entry that exists but was embedded empty or cut
    // short.
    EXPECT_GT(bytes->size(), 10u) << name;
  }
  EXPECT_FALSE(util::embeddedFile("assets/missing.js").has_value());
}

TEST(Embedded, HtmxIsThePinnedVersion) {
  auto htmx = util::embeddedFile("assets/htmx.min.js");
  ASSERT_TRUE(htmx);
  EXPECT_NE(htmx->find("2.0.4"), std::string_view::npos);
}
