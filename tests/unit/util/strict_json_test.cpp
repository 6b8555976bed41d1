/*
 * Tests util::strict_json, a JSON parser plus a chained Reader that decodes object members into
 * typed C++ fields. decodeRecord shows the pattern: parse the text, call get() for each key in
 * turn, then ask result() for the first error. Values must fit their target exactly: integers
 * without a fraction or exponent and within range, strings for text, arrays for vectors and
 * objects for maps. Null and absent keys leave zero values, unknown keys are ignored, and keys
 * match regardless of ASCII case, with an exact match preferred.
 */
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sj = util::strict_json;

namespace {

// One field of each kind the Reader is exercised with: text, unsigned and signed integers of
// several widths, bool, double, optional, list, and a map keyed by string.
struct Record {
  std::string name;
  std::uint16_t port = 0;
  std::uint32_t count = 0;
  std::int64_t when = 0;
  std::int32_t delta = 0;
  bool on = false;
  double ratio = 0;
  std::optional<std::uint16_t> extra;
  std::vector<std::string> tags;
  std::map<std::string, std::uint16_t> ports;
};

// A parse error is returned at once; otherwise every get() runs in order and only the first decode
// error, taken from result(), is reported.
util::Result<Record> decodeRecord(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return std::unexpected(doc.error());
  Record rec;
  sj::Reader r(*doc);
  r.get("name", rec.name)
      .get("port", rec.port)
      .get("count", rec.count)
      .get("when", rec.when)
      .get("delta", rec.delta)
      .get("on", rec.on)
      .get("ratio", rec.ratio)
      .get("extra", rec.extra)
      .get("tags", rec.tags)
      .get("ports", rec.ports);
  if (auto ok = r.result(); !ok) return std::unexpected(ok.error());
  return rec;
}

TEST(StrictJson, DecodesEveryFieldKind) {
  // Each integer sits at the edge of its type (65535 for uint16, the int64 minimum for "when"), so
  // any narrowing or sign mix-up would fail, and the unknown member with nested content must be
  // skipped without error.
  auto rec = decodeRecord(R"({"name":"web","port":65535,"count":4294967295,
      "when":-9223372036854775808,"delta":-2147483648,"on":true,"ratio":1.5,"extra":8080,
      "tags":["a","b"],"ports":{"http":80,"admin":9000},"unknown":{"deep":[1,2]}})");
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(rec->name, "web");
  EXPECT_EQ(rec->port, 65535);
  EXPECT_EQ(rec->count, 4294967295u);
  EXPECT_EQ(rec->when, INT64_MIN);
  EXPECT_EQ(rec->delta, INT32_MIN);
  EXPECT_TRUE(rec->on);
  EXPECT_DOUBLE_EQ(rec->ratio, 1.5);
  EXPECT_EQ(rec->extra, std::optional<std::uint16_t>(8080));
  EXPECT_EQ(rec->tags, (std::vector<std::string>{"a", "b"}));
  // std::map orders its keys, so "admin" comes before "http" whatever order the JSON listed them
  // in.
  EXPECT_EQ(rec->ports, (std::map<std::string, std::uint16_t>{{"admin", 9000}, {"http", 80}}));
}

TEST(StrictJson, NullAndAbsenceGiveZeroValues) {
  // Three inputs must all give the same zero Record: an empty object, a top-level null, and an
  // object with every key set to null.
  for (const char* text : {R"({})", "null", R"({"name":null,"port":null,"count":null,"when":null,
      "delta":null,"on":null,"ratio":null,"extra":null,"tags":null,"ports":null})"}) {
    auto rec = decodeRecord(text);
    ASSERT_TRUE(rec) << text << ": " << rec.error().message;
    EXPECT_EQ(rec->name, "") << text;
    EXPECT_EQ(rec->port, 0) << text;
    EXPECT_EQ(rec->when, 0) << text;
    EXPECT_FALSE(rec->on) << text;
    EXPECT_FALSE(rec->extra.has_value()) << text;
    EXPECT_TRUE(rec->tags.empty()) << text;
    EXPECT_TRUE(rec->ports.empty()) << text;
  }
  // Null elements are zero values in place.
  auto rec = decodeRecord(R"({"tags":["a",null],"ports":{"x":null}})");
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(rec->tags, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(rec->ports.at("x"), 0);
}

TEST(StrictJson, RejectsWhatDoesNotFit) {
  struct Case {
    const char* name;
    const char* text;
  };
  // "1.0" and "1e3" are refused even though their values are whole, so integer fields take only
  // plain integer literals; 65536 and 4294967296 are one past the uint16 and uint32 maximum; and
  // trailing text, a second value, truncation and empty input fail at parse time.
  const Case cases[] = {
      {"number for text", R"({"name":5})"},
      {"bool for text", R"({"name":true})"},
      {"text for integer", R"({"count":"5"})"},
      {"bool for integer", R"({"count":false})"},
      {"fraction", R"({"count":1.5})"},
      {"integral fraction", R"({"count":1.0})"},
      {"exponent", R"({"count":1e3})"},
      {"negative unsigned", R"({"count":-1})"},
      {"uint16 overflow", R"({"port":65536})"},
      {"uint32 overflow", R"({"count":4294967296})"},
      {"int32 underflow", R"({"delta":-2147483649})"},
      {"int64 overflow", R"({"when":9223372036854775808})"},
      {"beyond 64 bits", R"({"when":18446744073709551616})"},
      {"number for bool", R"({"on":1})"},
      {"text for float", R"({"ratio":"1"})"},
      {"optional out of range", R"({"extra":70000})"},
      {"object for list", R"({"tags":{}})"},
      {"wrong element", R"({"tags":["a",1]})"},
      {"wrong map value", R"({"ports":{"http":"80"}})"},
      {"negative map value", R"({"ports":{"http":-80}})"},
      {"not an object", R"(["name"])"},
      {"trailing garbage", R"({"name":"x"} x)"},
      {"second value", R"({"name":"x"}{})"},
      {"truncated", R"({"name":"x")"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto rec = decodeRecord(c.text);
    EXPECT_FALSE(rec) << c.name;
    if (!rec) {
      // Besides failing, each case must explain itself with a non-empty message.
      EXPECT_FALSE(rec.error().message.empty()) << c.name;
    }
  }
  // Trailing white space is fine.
  EXPECT_TRUE(decodeRecord("{\"name\":\"x\"}\n\t "));
}

TEST(StrictJson, ErrorNamesTheKey) {
  // The message must name the key in quotes and the position of the bad element, "[1]" for the
  // second tag.
  auto rec = decodeRecord(R"({"tags":["a",1]})");
  ASSERT_FALSE(rec);
  EXPECT_NE(rec.error().message.find("\"tags\""), std::string::npos) << rec.error().message;
  EXPECT_NE(rec.error().message.find("[1]"), std::string::npos) << rec.error().message;
}

TEST(StrictJson, KeysMatchIgnoringCaseExactWins) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // An exact-case key wins over any case variant whichever comes first; among variants only, the
  // last one counts; among duplicate exact keys the last wins; and case folding is ASCII only, so
  // "nämE" is not a variant of "name".
  const Case cases[] = {
      {"upper case", R"({"NAME":"a"})", "a"},
      {"mixed case", R"({"nAmE":"a"})", "a"},
      {"exact after variant", R"({"NAME":"a","name":"b"})", "b"},
      {"exact before variant", R"({"name":"b","Name":"a"})", "b"},
      {"last variant", R"({"NAME":"a","Name":"c"})", "c"},
      {"duplicate exact: last", R"({"name":"a","name":"d"})", "d"},
      {"non-ascii not folded", R"({"nämE":"x","name":"n"})", "n"},
  };
  for (const auto& c : cases) {
    auto rec = decodeRecord(c.text);
    ASSERT_TRUE(rec) << c.name << ": " << rec.error().message;
    EXPECT_EQ(rec->name, c.want) << c.name;
  }
  // A variant that is not the chosen member is not decoded at all.
  auto rec = decodeRecord(R"({"NAME":5,"name":"ok"})");
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(rec->name, "ok");
}

TEST(StrictJson, ReaderKeepsFirstErrorAndStops) {
  auto doc = sj::parse(R"({"a":"x","b":"y"})");
  ASSERT_TRUE(doc);
  int a = 7;
  std::string b = "keep";
  sj::Reader r(*doc);
  // "a" holds a string but is read into an int, so the Reader records an error and the later get()
  // for "b" does nothing.
  r.get("a", a).get("b", b);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.result().error().message.find("\"a\""), std::string::npos);
  // A failed decode leaves its target untouched: a keeps its earlier value of 7.
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, "keep");  // nothing decoded after the error
}

TEST(StrictJson, FindNested) {
  auto doc = sj::parse(R"({"Inner":{"v":3},"list":[]})");
  ASSERT_TRUE(doc);
  // find matches keys like the Reader does, so "inner" finds "Inner"; it returns a pointer into
  // the parsed document, or nullptr when the key is absent.
  const sj::Value* inner = sj::find(*doc, "inner");
  ASSERT_NE(inner, nullptr);
  int v = 0;
  EXPECT_TRUE(sj::Reader(*inner).get("v", v).ok());
  EXPECT_EQ(v, 3);
  EXPECT_EQ(sj::find(*doc, "missing"), nullptr);
  // Looking a key up in an array gives nullptr rather than an error.
  EXPECT_EQ(sj::find((*doc)["list"], "v"), nullptr);
}

}  // namespace
