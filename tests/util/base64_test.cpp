/*
 * Checks the strict base64 decoder against fixed inputs and the encoder by round trip. The refusal
 * cases pin the exact error text, offsets included, so rewording a message breaks them.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

// Folds both outcomes into one string, so a table can hold either decoded bytes or an error marked
// "ERR:".
std::string decoded_text(const std::string& in) {
  auto r = base64_decode_strict(in);
  return r ? std::string(r->begin(), r->end()) : "ERR:" + r.error();
}

TEST(Base64, DecodesCanonicalInput) {
  struct Case { const char* in; const char* out; };
  for (auto c : {Case{"", ""}, Case{"Zg==", "f"}, Case{"Zm8=", "fo"}, Case{"Zm9v", "foo"}, Case{"Zm9vYg==", "foob"},
                 Case{"+/8=", "\xfb\xff"}}) {
    EXPECT_EQ(decoded_text(c.in), c.out) << c.in;
  }
}

TEST(Base64, RefusesWithTheDecodersText) {
  struct Case { const char* in; const char* message; };
  // A bad symbol outranks a bad length: "Zm9v\n" has 5 characters yet reports the newline. "Zh=="
  // fails because h is 33, binary 100001, and its low four bits, which no byte uses, are not zero.
  for (auto c : {
           Case{"Zm9v!A==", "ERR:Invalid symbol 33, offset 4."},
           Case{"Zm-v", "ERR:Invalid symbol 45, offset 2."},
           Case{"Zg==Zg==", "ERR:Invalid symbol 61, offset 2."},  // padding in the middle
           Case{"Z", "ERR:Invalid input length: 1"},
           Case{"Zm9vY", "ERR:Invalid input length: 5"},
           Case{"Zg", "ERR:Invalid padding"},       // padding missing
           Case{"Zg=", "ERR:Invalid padding"},
           Case{"Zm8==", "ERR:Invalid padding"},    // too much padding
           Case{"Zh==", "ERR:Invalid last symbol 104, offset 1."},
           Case{"Zm9=", "ERR:Invalid last symbol 57, offset 2."},
           Case{"Zm9v\n", "ERR:Invalid symbol 10, offset 4."},
       }) {
    EXPECT_EQ(decoded_text(c.in), c.message) << c.in;
  }
}

TEST(Base64, EncodeRoundTripsEveryTailLength) {
  std::vector<uint8_t> bytes;
  // Lengths run from 0 to 299, and as 37 is odd the first 256 bytes pushed are all different.
  for (int i = 0; i < 300; ++i) {
    auto text = base64_encode(bytes);
    auto back = base64_decode_strict(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
  }
}

}  // namespace
}  // namespace brivel
