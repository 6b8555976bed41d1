/*
 * Checks readSettings, which reads PORT, DATA_DIR, MOCK and TMPDIR through an injected Getenv.
 * envOf builds that lookup from a map and treats empty values as unset, so an empty PORT falls
 * back to the default 7070.
 */
#include "server/settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

server::Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

TEST(Settings, Defaults) {
  auto s = server::readSettings(envOf({}));
  EXPECT_EQ(s.port, "7070");
  EXPECT_EQ(s.data_dir, "");
  EXPECT_FALSE(s.mock);
  EXPECT_EQ(s.tmp_dir, "/tmp");
}

TEST(Settings, MockSwitchIsExact) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},     {"true", true}, {"True", false}, {"TRUE", false},
               {"yes", false},  {"on", false},  {"0", false},    {"", false}};
  // MOCK is on only for exactly "1" or "true"; other casings and common truthy words stay off.
  for (const auto& c : cases)
    EXPECT_EQ(server::readSettings(envOf({{"MOCK", c.value}})).mock, c.on) << c.value;
}

TEST(Settings, ValuesAreTakenAsGiven) {
  auto s = server::readSettings(
      envOf({{"PORT", "abc"}, {"DATA_DIR", "/srv/dash"}, {"TMPDIR", "/var/tmp"}}));
  // The port is kept as text and not validated as a number.
  EXPECT_EQ(s.port, "abc");
  EXPECT_EQ(s.data_dir, "/srv/dash");
  EXPECT_EQ(s.tmp_dir, "/var/tmp");
  EXPECT_EQ(server::readSettings(envOf({{"PORT", ""}})).port, "7070");
}

}  // namespace
