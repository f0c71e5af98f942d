/*
 * Checks that number text is stable both ways: doubles go out through format_json_float or
 * format_fixed, and come back through parse_double, while parse_u64 covers unsigned integers. A
 * table pins exact spellings, random bit patterns test the round trip, and one test switches the
 * process-wide numeric locale, so it has to put the old one back before other tests run.
 */
#include "util/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace brivel {
namespace {

TEST(FormatJsonFloat, ShortestTextKeepsAPointOrExponentAndNonFiniteIsNull) {
  struct Case { double v; const char* text; };
  // The rows sit on both sides of the switches in notation: 0.00001 stays positional while 1e-6
  // takes an exponent, and 9999999999999998.0 stays positional while 1e16 does not.
  for (auto c : {Case{10.0, "10.0"}, Case{12.366666666666667, "12.366666666666667"}, Case{1920.0, "1920.0"},
                 Case{1.0, "1.0"}, Case{0.0, "0.0"}, Case{0.5, "0.5"}, Case{-2.25, "-2.25"}, Case{1e-6, "1e-6"},
                 Case{0.00001, "0.00001"}, Case{1.5e16, "1.5e16"}, Case{1e16, "1e16"},
                 Case{9999999999999998.0, "9999999999999998.0"}, Case{0.1 + 0.2, "0.30000000000000004"},
                 Case{-1e-7, "-1e-7"}, Case{1.7976931348623157e308, "1.7976931348623157e308"}}) {
    EXPECT_EQ(format_json_float(c.v), c.text) << c.v;
  }
  EXPECT_EQ(format_json_float(std::nan("")), "null");
  EXPECT_EQ(format_json_float(std::numeric_limits<double>::infinity()), "null");
}

TEST(FormatJsonFloat, RoundTripsRandomValues) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = bits(rng);
    double v;
    std::memcpy(&v, &b, sizeof v);
    // Random bits can form NaN or infinity, which are written as "null" and so have no number to
    // read back.
    if (!std::isfinite(v)) continue;
    std::string text = format_json_float(v);
    auto back = parse_double(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, v) << text;
    EXPECT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
  }
}

// Qt sets the C library's locale from the environment; numbers we write must not follow it.
TEST(NumberFormat, IgnoresACommaDecimalLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string behind `old`.
  std::string saved = old ? old : "C";
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "scripts/setup generates de_DE.UTF-8";
  char check[32];
  std::snprintf(check, sizeof check, "%.1f", 12.5);
  EXPECT_STREQ(check, "12,5");  // the trap itself
  EXPECT_EQ(format_fixed(12.5, 9), "12.500000000");
  EXPECT_EQ(format_json_float(12.5), "12.5");
  EXPECT_EQ(parse_double("12.5"), 12.5);
  EXPECT_FALSE(parse_double("12,5").has_value());
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ParseNumbers, AcceptOnlyWholeText) {
  // An empty optional means refusal, so a leftover character, a sign or a trailing space rejects
  // the whole text.
  EXPECT_EQ(parse_u64("42"), 42u);
  EXPECT_FALSE(parse_u64("").has_value());
  EXPECT_FALSE(parse_u64("42x").has_value());
  EXPECT_FALSE(parse_u64("-1").has_value());
  EXPECT_FALSE(parse_double("1.5 ").has_value());
}

}  // namespace
}  // namespace brivel
