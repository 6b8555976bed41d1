/*
 * Tests splitting template files into named templates with define/end markers, and executing a
 * TemplateSet with HTML escaping and partials.
 */
#include "server/templates.hpp"

#include <gtest/gtest.h>

namespace {

using server::parseTemplateFile;
using server::TemplateSet;

TEST(Templates, FileSplitsIntoNamedTemplatesAndTopLevelText) {
  auto parsed = parseTemplateFile("page.html",
                                  "{{!define title}}T{{!end}}\n"
                                  "{{!define content}}\n<p>{{x}}</p>\n{{!end}}\n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->at("title"), "T");
  // The newline right after a define tag is dropped, but the newline before end is kept.
  EXPECT_EQ(parsed->at("content"), "<p>{{x}}</p>\n");
  // Whitespace-only text outside defines is not stored. A file without defines is stored whole
  // under its own file name.
  EXPECT_EQ(parsed->count("page.html"), 0u) << "only blank text outside the defines";

  auto base = parseTemplateFile("base.html", "<html>{{> content}}</html>\n");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->at("base.html"), "<html>{{> content}}</html>\n");
}

TEST(Templates, MalformedFilesAreRefused) {
  // In order, these are refused: an unclosed define, a duplicate name, an empty name and a nested
  // define.
  const char* bad[] = {
      "{{!define x}}no end",
      "{{!define x}}a{{!end}}{{!define x}}b{{!end}}",
      "{{!define }}a{{!end}}",
      "{{!define a}}{{!define b}}c{{!end}}{{!end}}",
  };
  for (const char* text : bad) EXPECT_FALSE(parseTemplateFile("f.html", text)) << text;
}

TEST(Templates, ValuesAreEscapedAndPartialsResolve) {
  // installEscaping runs before execute so values are escaped. Each of the five special characters
  // becomes an entity inside attributes, text and the inner partial alike.
  server::installEscaping();
  TemplateSet set(server::TemplateMap{{"base.html", "<b title=\"{{v}}\">{{v}}</b>{{> inner}}"},
                   {"inner", "<i>{{v}}</i>"}});
  auto out = set.execute("base.html", mstch::map{{"v", std::string("<script>'\"&`")}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out,
            "<b title=\"&lt;script&gt;&#39;&#34;&amp;&#96;\">&lt;script&gt;&#39;&#34;&amp;&#96;</b>"
            "<i>&lt;script&gt;&#39;&#34;&amp;&#96;</i>");
}

TEST(Templates, UnknownTemplateIsAnError) {
  TemplateSet set(server::TemplateMap{{"a", "x"}});
  auto out = set.execute("nope", mstch::map{});
  ASSERT_FALSE(out);
  // The error message must name the missing template.
  EXPECT_NE(out.error().message.find("nope"), std::string::npos);
}

}  // namespace
