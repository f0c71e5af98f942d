/*
 * Fixes the exact behaviour of parse_srt_timestamp and parse_srt with tables of inputs and
 * expected results. The timestamp tests settle which spellings of a number are accepted, and the
 * block tests build on that: a block whose time cannot be read, or is not finite, gives no
 * caption. Each table entry appears in the failure message, so a broken rule can be found by its
 * input or name.
 */
#include "captions/srt.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace brivel::captions {
namespace {

TEST(CaptionsSrtTimestamp, ReadsTheFourFields) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // The value is hours * 3600 + minutes * 60 + seconds + the part after the comma / 1000. So "
  // 1:2:3 , 4 " is 3600 + 120 + 3 + 0.004 = 3723.004: the 4 means four milliseconds, not four
  // tenths, and blanks around a field are dropped.
  const Case cases[] = {
      {"00:01:02,500", 62.5},
      {" 1:2:3 , 4 ", 3723.004},
      {"00:00:01.500", std::nullopt},  // no comma
      {"01:02,500", std::nullopt},     // two fields
      {"5:05:5.25,0", 5 * 3600.0 + 5 * 60.0 + 5.25},
      {"0:0:5e0,0", 5.0},
      {"0:0:1:99,0", 1.0},  // fields after the third are ignored
      {"+1:0:0,0", 3600.0},
      {"-0:0:1,0", 1.0},  // the sign belongs to the hours only
      {"0:0:-1,0", -1.0},
      {"0:0:.5,0", 0.5},
      {"0:0:5.,0", 5.0},
      {"0:0:1e-400,0", 0.0},
      {"0:0:0x10,0", std::nullopt},  // hex floats are no numbers here
      {"0:0:inf,0", std::nullopt},
      {"0:0:nan,0", std::nullopt},
      {"0:0:infinity,0", std::nullopt},
      {"0:0:1,5,0", std::nullopt},  // "5,0" after the first comma
      {"0:0:,0", std::nullopt},
      {"0:0:1e,0", std::nullopt},
      {"0:0:.,0", std::nullopt},
      {"0:0:1 2,0", std::nullopt},
      {"0:0:++1,0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_srt_timestamp(c.text);
    // Must stop the test on a mismatch, since c.seconds is dereferenced below on the strength of
    // it.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.text;
    }
  }
}

TEST(CaptionsSrtTimestamp, IgnoresTheLocaleDecimalPoint) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because the returned pointer refers to storage that the next setlocale call may
  // overwrite.
  std::string saved = old ? old : "C";
  // German uses a comma as its decimal point, so a locale-aware parser would stop at the dot in
  // 1.5. If the call fails the locale is unchanged, so the skip has nothing to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
  auto got = parse_srt_timestamp("0:0:1.5,250");
  // Restored before the assertions, because a failing ASSERT would return and leave the German
  // locale to later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(*got, 1.75);
}

// Overflow is not a parse error at this level; parse_srt is where such a time is dropped, as the
// "non-finite time dropped" case shows.
TEST(CaptionsSrtTimestamp, AnOverflowingFieldIsInfinite) {
  auto got = parse_srt_timestamp("0:0:1e400,0");
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::isinf(*got));
}

struct SrtCase {
  const char* name;
  std::string srt;
  std::vector<Caption> expected;
};

void expect_captions(const std::vector<Caption>& got, const std::vector<Caption>& want, const char* name) {
  // Guards the indexing below. ASSERT returns only from this helper, so the caller's loop still
  // goes on to the remaining cases.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_DOUBLE_EQ(got[i].start, want[i].start) << name << " #" << i;
    EXPECT_DOUBLE_EQ(got[i].end, want[i].end) << name << " #" << i;
    EXPECT_EQ(got[i].text, want[i].text) << name << " #" << i;
  }
}

TEST(CaptionsSrt, BlocksGiveCaptions) {
  const std::string plain = "1\n00:00:00,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nworld\n\n";
  const std::vector<Caption> two = {{0.0, 2.5, "Hello"}, {3.0, 4.0, "world"}};
  // Text lines are joined with one space and only the joined text is trimmed, so " Hello" and "
  // world" give "Hello  world". Lines of digits alone are dropped wherever they stand: "2024" as
  // the only text still yields a caption, but an empty one, while a time line with nothing after
  // it yields none. The first line with an arrow decides the block, even when a valid one follows.
  const SrtCase cases[] = {
      {"plain", plain, two},
      {"crlf", "1\r\n00:00:00,000 --> 00:00:02,500\r\nHello\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nworld\r\n\r\n",
       two},
      {"no final blank line", "1\n00:00:00,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nworld", two},
      {"blanks on blank lines", "1\n00:00:00,000 --> 00:00:02,500\nHello\n  \t \n2\n00:00:03,000 --> 00:00:04,000\nworld\n \n",
       two},
      {"several carriage returns", "00:00:00,000 --> 00:00:02,500\r\r\nHello\r\r\n\r\n00:00:03,000 --> 00:00:04,000\nworld", two},
      {"two blanks kept", "1\n00:00:00,000 --> 00:00:02,500\n Hello\n world\n\n", {{0.0, 2.5, "Hello  world"}}},
      {"digit-only text line", "00:00:03,000 --> 00:00:04,000\n2024\n\n", {{3.0, 4.0, ""}}},
      {"counter anywhere", "00:00:03,000 --> 00:00:04,000\nhi\n7\nthere\n", {{3.0, 4.0, "hi there"}}},
      {"dots instead of commas", "1\n00:00:01.000 --> 00:00:02.000\nHello\n\n", {}},
      {"time line alone", "00:00:01,000 --> 00:00:02,000\n\n", {}},
      {"no time line", "1\nHello\n\n", {}},
      {"first time line decides", "1\nbad --> worse\n00:00:01,000 --> 00:00:02,000\nHello\n", {}},
      {"unicode spaces trimmed", "1\n00:00:01,000 --> 00:00:02,000\n\u3000你好\u00a0\n\n", {{1.0, 2.0, "你好"}}},
      {"unicode blank line closes", "00:00:01,000 --> 00:00:02,000\na\n\u3000\n00:00:03,000 --> 00:00:04,000\nb\n",
       {{1.0, 2.0, "a"}, {3.0, 4.0, "b"}}},
      {"non-finite time dropped", "1\n00:00:1e400,000 --> 00:00:02,000\nHuge\n\n2\n00:00:03,000 --> 00:00:04,000\nok\n",
       {{3.0, 4.0, "ok"}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) expect_captions(parse_srt(c.srt), c.expected, c.name);
}

}  // namespace
}  // namespace brivel::captions
