/*
 * Tests the name checks in server/names: validAppName for app names, parseSlot for unsigned 32-bit
 * slot numbers, and knownHelpTopic for help pages.
 */
#include "server/names.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Names, AppNamesAreLowerCaseLettersDigitsAndInnerDashes) {
  for (const char* ok : {"web", "a", "0", "web-builder", "a-", "web2-x-"})
    EXPECT_TRUE(server::validAppName(ok)) << ok;
  for (const char* bad : {"", "Web", "-x", "-builder", "web.1", "a b", "a/b", "..", "wéb", "a_b"})
    EXPECT_FALSE(server::validAppName(bad)) << bad;
  EXPECT_FALSE(server::validAppName(std::string_view("web\0x", 5)));
  EXPECT_FALSE(server::validAppName("web\n"));
}

TEST(Names, SlotsAreUnsigned32BitDecimals) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> slot;
  } cases[] = {{"0", 0u},          {"1", 1u},           {"4294967295", 4294967295u},
               {"4294967296", {}}, {"-1", {}},          {"+1", {}},
               {"", {}},           {"1x", {}},          {" 1", {}},
               {"007", 7u}};
  for (const auto& c : cases) EXPECT_EQ(server::parseSlot(c.text), c.slot) << c.text;
}

TEST(Names, HelpTopics) {
  for (const char* t : {"fleet", "host", "source", "registry", "env"})
    EXPECT_TRUE(server::knownHelpTopic(t)) << t;
  // Topic matching is exact and case-sensitive, so "Host" fails where "host" passes.
  EXPECT_FALSE(server::knownHelpTopic("Host"));
  EXPECT_FALSE(server::knownHelpTopic(""));
}

}  // namespace
