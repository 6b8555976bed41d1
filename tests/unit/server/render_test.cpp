/*
 * Renders pages from the real parsed template set and checks page-level output, plus the small
 * helpers in template_funcs. Templates are parsed once per suite into a static Pages that every
 * test shares. page() renders one set into an http::Response and returns the body. The login,
 * setup, index and deploy_new sets execute base.html, while other sets execute the template named
 * after the set.
 */
#include "server/render.hpp"

#include <gtest/gtest.h>

#include "server/template_funcs.hpp"

namespace {

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto parsed = server::parseTemplates();
    ASSERT_TRUE(parsed) << parsed.error().message;
    // Kept for the whole suite so the templates are parsed once rather than per test.
    pages_ = new server::Pages(std::move(*parsed));
  }
  static std::string page(const std::string& set, server::pageData data) {
    http::Response res;
    // The fourth argument names the template to execute within the set.
    server::render(*pages_, res, set, set == "login" || set == "setup" || set == "index" ||
                                              set == "deploy_new"
                                          ? "base.html"
                                          : set,
                   std::move(data));
    return res.body;
  }
  static server::Pages* pages_;
};
server::Pages* RenderTest::pages_ = nullptr;

TEST_F(RenderTest, AllTwentySetsAreBuilt) {
  // The parsed template collection must hold exactly twenty sets.
  EXPECT_EQ(pages_->size(), 20u);
}

TEST_F(RenderTest, SectionTable) {
  struct Case {
    const char* set;
    const char* section;
  } cases[] = {{"index", "apps"},  {"app", "apps"},   {"deploy", "deploy"}, {"notify", "notify"},
               {"deploy_new", ""}, {"login", ""},     {"setup", ""},        {"apps_table", ""}};
  // index and app share the "apps" section. Visitor pages and the apps_table fragment map to "",
  // meaning no nav item is current.
  for (const auto& c : cases) EXPECT_EQ(server::sectionOf(c.set), c.section) << c.set;
}

TEST_F(RenderTest, FullPageCarriesVersionNavigationAndDrawer) {
  server::pageData data;
  data.Authed = true;
  std::string html = page("index", data);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 40);
  EXPECT_NE(html.find("<title>vyr · apps</title>"), std::string::npos);
  EXPECT_NE(html.find("everything is a file"), std::string::npos);
  // The build's VYR_VERSION string must appear in the rendered page.
  EXPECT_NE(html.find(VYR_VERSION), std::string::npos);
  EXPECT_NE(html.find("<div id=\"drawer\"></div>"), std::string::npos);
  EXPECT_NE(html.find("id=\"page\""), std::string::npos);
  // With Authed set and the "apps" section, the nav marks apps as current and a logout form is
  // present.
  EXPECT_NE(html.find("aria-current=\"page\">apps</a>"), std::string::npos);
  EXPECT_NE(html.find("action=\"/logout\""), std::string::npos);
}

TEST_F(RenderTest, PagesForVisitorsHaveNoLogoutAndNoCurrentItem) {
  // Default pageData is not authed and these sets have no section, so neither logout nor
  // aria-current may appear.
  for (const char* set : {"login", "setup", "deploy_new"}) {
    std::string html = page(set, server::pageData{});
    EXPECT_EQ(html.find("action=\"/logout\""), std::string::npos) << set;
    EXPECT_EQ(html.find("aria-current"), std::string::npos) << set;
  }
}

TEST_F(RenderTest, ErrorTextIsEscaped) {
  server::pageData data;
  data.Error = "<img src=x onerror=alert(1)>";
  std::string html = page("login", data);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  // Error text is HTML-escaped by the template layer, so the tag appears only as entities.
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

TEST_F(RenderTest, UnknownSetWritesNothing) {
  http::Response res;
  // An unknown set leaves the body empty instead of failing loudly.
  server::render(*pages_, res, "nope", "base.html", server::pageData{});
  EXPECT_TRUE(res.body.empty());
}

TEST(TemplateFuncs, Table) {
  EXPECT_TRUE(server::isBuilder("shop-builder"));
  // isBuilder requires the "-builder" suffix: a bare "builder" fails, but "-builder" alone passes.
  EXPECT_FALSE(server::isBuilder("builder"));
  EXPECT_TRUE(server::isBuilder("-builder"));
  // Unknown kinds fall back to the search icon.
  EXPECT_EQ(server::srcIconSVG("unknown"), server::srcIconSVG("search"));
  EXPECT_NE(server::srcIconSVG("repo"), server::srcIconSVG("search"));
  EXPECT_NE(server::srcIconSVG("registry"), server::srcIconSVG("docker"));
  for (const char* kind : {"repo", "registry", "image", "docker", "search"}) {
    std::string svg = server::srcIconSVG(kind);
    EXPECT_TRUE(svg.starts_with("<svg width=\"16\" height=\"16\" viewBox=\"0 0 24 24\" fill=\"none\""))
        << kind;
    EXPECT_NE(svg.find("stroke=\"currentColor\""), std::string::npos) << kind;
  }
  EXPECT_EQ(server::srcBadge("repo"), "git+");
  EXPECT_EQ(server::srcBadge("image"), "image");
  // The docker kind is badged "registry".
  EXPECT_EQ(server::srcBadge("docker"), "registry");
  EXPECT_EQ(server::inc(4), 5);
  EXPECT_FALSE(server::has({}, "x"));
  EXPECT_TRUE(server::has({"a", "x"}, "x"));
  // has compares whole elements, not substrings.
  EXPECT_FALSE(server::has({"xx"}, "x"));
}

}  // namespace
