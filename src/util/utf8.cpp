#include "util/utf8.h"

namespace brivel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes of a well-formed prefix start at i (0 when the lead byte itself is bad).
// Stops at the first byte that can't continue, which is what "maximal subpart" means.
size_t valid_prefix(std::string_view s, size_t i, size_t& needed) {
  auto b0 = static_cast<unsigned char>(s[i]);
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) { needed = 1; return 1; }
  if (b0 >= 0xC2 && b0 <= 0xDF) needed = 2;
  else if (b0 == 0xE0) { needed = 3; lo = 0xA0; }
  else if (b0 >= 0xE1 && b0 <= 0xEC) needed = 3;
  else if (b0 == 0xED) { needed = 3; hi = 0x9F; }
  else if (b0 >= 0xEE && b0 <= 0xEF) needed = 3;
  else if (b0 == 0xF0) { needed = 4; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) needed = 4;
  else if (b0 == 0xF4) { needed = 4; hi = 0x8F; }
  else { needed = 0; return 0; }
  size_t len = 1;
  while (len < needed && i + len < s.size()) {
    auto b = static_cast<unsigned char>(s[i + len]);
    unsigned char l = len == 1 ? lo : 0x80, h = len == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++len;
  }
  return len;
}

}  // namespace

size_t utf8_char_len_at(std::string_view bytes, size_t i) {
  if (i >= bytes.size()) return 0;
  size_t needed = 0;
  size_t len = valid_prefix(bytes, i, needed);
  return (needed != 0 && len == needed) ? len : 0;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t needed = 0;
    size_t len = valid_prefix(s, i, needed);
    if (needed != 0 && len == needed) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += len == 0 ? 1 : len;
    }
  }
  return out;
}

}  // namespace brivel
