#include "util/utf8.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"映川", "映川"},
           {"\x80", R},
           {"a\xE6\x98", "a" + R},                  // a cut three-byte character is one subpart
           {"\xE6\x98" "b", R + "b"},
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"\xF0\x9F\x98", R},
           {"\xC0\xAF", R + R},                     // overlong lead is never valid
           {"\xED\xA0\x80", R + R + R},             // surrogate: E D then out-of-range
           {"\xF4\x90\x80\x80", R + R + R + R},     // beyond U+10FFFF
           {"\xE0\x80\x80", R + R + R},
           {"\xFF" "x", R + "x"},
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
}

}  // namespace
}  // namespace brivel
