/*
 * Checks that validAppName accepts only lower-case ASCII letters, digits and dashes that are not
 * the first character.
 */
#include "server/app_name.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppName, LowerCaseLettersDigitsAndInnerDashes) {
  for (const char* ok : {"web", "a", "0", "web-builder", "a-", "web2-x-"})
    EXPECT_TRUE(server::validAppName(ok)) << ok;
  for (const char* bad : {"", "Web", "-x", "-builder", "web.1", "a b", "a/b", "..", "wéb", "a_b"})
    EXPECT_FALSE(server::validAppName(bad)) << bad;
  // The view is five bytes long, with a NUL after a valid prefix, so it must be rejected even
  // though a C-string read would see only "web".
  EXPECT_FALSE(server::validAppName(std::string_view("web\0x", 5)));
  EXPECT_FALSE(server::validAppName("web\n"));
}

}  // namespace
