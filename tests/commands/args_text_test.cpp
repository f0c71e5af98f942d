/*
 * Holds parse_args_text to json::parse as its reference: equal values for valid text, discarded
 * where the parser discards, and a long string returned unchanged.
 */
#include "commands/args_text.h"

#include <gtest/gtest.h>

namespace brivel::commands {
namespace {
using nlohmann::json;

// Whatever the shape, the answer is the JSON parser's.
TEST(ArgsText, GivesWhatTheParserGives) {
  // Most cases are small departures from an object with one string value: escapes, spacing, a
  // second key, another type. In the fourth, reading up to the next quote would stop inside the
  // value.
  const char* cases[] = {
      R"({"chunkB64":"iVBORw0KGgo+/="})",
      R"({"chunkB64":""})",
      R"({"a":"b"})",
      R"({"chunkB64":"a\"b"})",
      R"({"chunkB64":"a\\b"})",
      R"({"chunkB64":"\u00e9"})",
      R"({"chunkB64":"x","more":"y"})",
      R"({"chunkB64":"x", "more":"y"})",
      R"({ "chunkB64":"x"})",
      R"({"chunkB64" : "x"})",
      R"({"chunkB64":1})",
      R"({"k":"v"}  )",
      R"({"":""})",
      R"({"projectId":"p1","format":"mp4"})",
      R"({})",
      R"(null)",
  };
  for (const char* text : cases) {
    EXPECT_EQ(parse_args_text(text), json::parse(text)) << text;
  }
}

TEST(ArgsText, NotJsonIsDiscarded) {
  // Passing false makes json::parse return a discarded value instead of throwing. The last text
  // holds a raw control character, which JSON forbids inside strings.
  for (const char* text : {"", "{", R"({"a":"b")", R"({"a":"b"}})", R"({"a":"b\"})", "{\"a\":\"\x01\"}"}) {
    EXPECT_EQ(parse_args_text(text).is_discarded(), json::parse(text, nullptr, false).is_discarded()) << text;
  }
}

TEST(ArgsText, AFrameOfHalfAMegabyteComesThroughWhole) {
  // 700,000 base64 characters stand for 525,000 bytes.
  std::string b64(700'000, 'Q');
  b64[1] = '+';
  b64[2] = '/';
  json args = parse_args_text("{\"chunkB64\":\"" + b64 + "\"}");
  ASSERT_TRUE(args.is_object());
  EXPECT_EQ(args.size(), 1u);
  EXPECT_EQ(args["chunkB64"].get<std::string>(), b64);
}

}  // namespace
}  // namespace brivel::commands
