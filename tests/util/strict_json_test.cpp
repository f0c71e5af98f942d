/*
 * Pins the strict JSON reader's exact messages, positions and limits. Most cases send text through
 * read_document into a small two-field record, so syntax checks, type checks and field checks meet
 * in one pass and their order of precedence shows. Others call parse_value for the raw tree, or
 * feed an nlohmann value through from_json to the same record reader. The last test joins the
 * reader to format_json_float and demands identical bits.
 */
#include "util/strict_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "util/number_format.h"

namespace brivel::strict_json {
namespace {

struct Point {
  uint32_t x = 0, y = 0;
};

MaybeError read_point(const Value& v, Point& p) {
  // Each field pairs a key with a callback that writes straight into `p`, so a failed read can
  // leave `p` partly filled. The text "struct Point" is what error messages name as the expected
  // type.
  return read_record(v, "struct Point",
                     {{"x", true, [&](const Value& x) { return read_u32(x, p.x); }},
                      {"y", true, [&](const Value& y) { return read_u32(y, p.y); }}});
}

// Folds success into the text "ok", so one table can hold accepted and refused input side by side.
std::string point_error(std::string_view text) {
  auto r = read_document<Point>(text, read_point);
  return r.ok() ? "ok" : r.error();
}

TEST(StrictJson, SyntaxErrorsWithTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"x\":1,\"y\":2}", "expected value at line 1 column 1"},
      {"{\"x\":1,\"y\":2} x", "trailing characters at line 1 column 15"},
      {"{\"x\":1,\"y\":2}{}", "trailing characters at line 1 column 14"},
      {"{\"x\":1,", "EOF while parsing an object at line 1 column 7"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"x\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"x\" 1}", "expected `:` at line 1 column 6"},
      {"{\"x\":1 \"y\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"x\":1,}", "trailing comma at line 1 column 8"},
      {"{\"x\":tru}", "expected ident at line 1 column 9"},
      {"{\"x\":\n  @}", "expected value at line 2 column 3"},
      {"{\"x\":\"a\\q\"}", "invalid escape at line 1 column 9"},
      {"{\"x\":1e999}", "number out of range at line 1 column 10"},
      {"{\"x\":\"abc", "EOF while parsing a string at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(point_error(c.text), c.error) << c.text;
}

TEST(StrictJson, TypedErrorsAndTheFirstErrorInTextOrderWins) {
  // A scalar's type error points at its last character: in `{"x":4294967296` the digits fill
  // columns 6 to 15, so column 15 is reported. That value is 2^32, one past the largest u32, and
  // 4294967295 is accepted. A wrongly placed array is reported at its opening bracket instead,
  // column 6. An integer too large for 64 bits is treated as floating point, so its message speaks
  // of a wrong type and not of a wrong value.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"x\":1,\"y\":2}", "ok"},
      {"[1,2]", "ok"},
      {"{\"y\":2,\"z\":[{\"deep\":null}],\"x\":1}", "ok"},  // unknown keys ignored whatever they hold
      {"{\"x\":1,\"x\":2,\"y\":3}", "duplicate field `x` at line 1 column 10"},
      {"{\"x\":1,\"y\":2,\"z\":{\"a\":1,\"a\":2}}", "duplicate field `a` at line 1 column 27"},
      {"{\"x\":null,\"y\":2}", "invalid type: null, expected u32 at line 1 column 9"},
      {"{\"x\":4294967296,\"y\":2}", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"{\"x\":4294967295,\"y\":2}", "ok"},
      {"{\"x\":-1,\"y\":2}", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {"{\"x\":18446744073709551616,\"y\":2}",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 25"},
      {"{\"x\":1.0,\"y\":2}", "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
      {"{\"x\":1e2,\"y\":2}", "invalid type: floating point `100.0`, expected u32 at line 1 column 8"},
      {"{\"x\":\"1\",\"y\":2}", "invalid type: string \"1\", expected u32 at line 1 column 8"},
      {"{\"x\":[1],\"y\":2}", "invalid type: sequence, expected u32 at line 1 column 6"},
      {"{\"x\":1}", "missing field `y` at line 1 column 7"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements at line 1 column 3"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"true", "invalid type: boolean `true`, expected struct Point at line 1 column 4"},
      // A type error before a later duplicate or syntax error is the one reported.
      {"{\"x\":\"a\",\"x\":1,\"y\":2}", "invalid type: string \"a\", expected u32 at line 1 column 8"},
      {"{\"x\":\"a\",\"y\":2", "invalid type: string \"a\", expected u32 at line 1 column 8"},
      // ... and a syntax error before a missing field.
      {"{\"x\":1", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(point_error(c.text), c.error) << c.text;
}

// Builds `depth` arrays inside one another, so bracket number n stands at column n.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, NestingStopsAt128Levels) {
  EXPECT_TRUE(parse_value(nested(128)).ok());
  auto deep = parse_value(nested(129));
  ASSERT_FALSE(deep.ok());
  // The error comes at the 129th opening bracket, before any closing bracket is read.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
  // Levels inside an ignored value count too: the record itself is the first level.
  std::string text = "{\"x\":1,\"y\":2,\"z\":" + nested(127) + "}";
  EXPECT_EQ(point_error(text), "ok");
  text = "{\"x\":1,\"y\":2,\"z\":" + nested(128) + "}";
  // The text before the brackets is 17 characters long and the record already uses one level, so
  // the 128th bracket opens level 129 at column 17 + 128 = 145.
  EXPECT_EQ(point_error(text), "recursion limit exceeded at line 1 column 145");
}

TEST(StrictJson, StringsAreDecodedAndMembersKeepTheirOrder) {
  // The escaped and the literal spelling of the same character must decode to equal text. Key "b"
  // comes before "a" on purpose: a container that sorts its keys would swap them.
  auto v = parse_value("{\"b\":\"\\u5f55\\\"\\\\\",\"a\":\"录\"}");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->members.size(), 2u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[0].second.text, "录\"\\");
  EXPECT_EQ(v->members[1].first, "a");
  EXPECT_EQ(v->members[1].second.text, "录");
}

TEST(StrictJson, AlreadyParsedValuesGiveTheSameMessages) {
  Point p;
  // A value that was already parsed has no place in a text, so the messages lack the "at line ...
  // column ..." ending. A MaybeError that tests true holds an error.
  auto e = read_point(from_json(nlohmann::json{{"x", -3}, {"y", 1}}), p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "invalid value: integer `-3`, expected u32");
  e = read_point(from_json(nlohmann::json{{"x", 2}}), p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "missing field `y`");
  e = read_point(from_json(nlohmann::json{{"x", 2}, {"y", 7}}), p);
  EXPECT_FALSE(e);
  EXPECT_EQ(p.x, 2u);
  EXPECT_EQ(p.y, 7u);
}

// Every finite double written in the shortest form reads back to the same bits, and always
// looks like a float (a point or an exponent), so a reader never takes it for an integer.
TEST(StrictJson, FloatTextRoundTripsThroughTheReader) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    double v;
    // Even rounds take raw bits, which reach extreme exponents and subnormals; odd rounds take
    // values up to 1000 with three decimals, negative when i is a multiple of 3.
    if (i % 2 == 0) {
      uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      v = std::round(unit(rng) * 1e6) / 1e3 * (i % 3 == 0 ? -1 : 1);  // everyday values like 12.345
    }
    std::string text = format_json_float(v);
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    auto parsed = parse_value(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    double back = 0;
    // read_f64 returns an error or nothing, so false here means that the read succeeded.
    ASSERT_FALSE(read_f64(*parsed, back)) << text;
    // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
}

}  // namespace
}  // namespace brivel::strict_json
