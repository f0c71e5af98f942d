/*
 * Converts between UTF-8 bytes and code points so that titles are trimmed and cut by character,
 * never inside a multi-byte sequence. trim_and_cut_title runs the whole path: replace bad bytes,
 * decode, trim, cut, encode.
 */
#include "library_files/unicode_text.h"

#include "util/utf8.h"

namespace brivel::library {

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_char_len_at(s, i);
    if (len == 0) {  // not expected for valid input; keep going with the replacement character
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    auto b0 = static_cast<unsigned char>(s[i]);
    char32_t c = 0;
    if (len == 1) {
      c = b0;
    } else {
      // The mask keeps the lead byte's payload bits. With len 3 it is 0x0F, so E2 82 AC gives 2,
      // then 0x82, then 0x20AC.
      c = b0 & (0xFFu >> (len + 1));
      for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

// Expects scalar values, as decode_utf8 gives for valid text; surrogates and values above 0x10FFFF
// are not filtered here.
std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_and_cut_title(std::string_view utf8, size_t max_chars) {
  std::u32string chars = decode_utf8(utf8_lossy(utf8));
  size_t begin = 0, end = chars.size();
  while (begin < end && is_unicode_white_space(chars[begin])) ++begin;
  while (end > begin && is_unicode_white_space(chars[end - 1])) --end;
  std::u32string kept = chars.substr(begin, end - begin);
  // Cutting comes after the trim, so leading blanks don't use up max_chars; the cut itself may end
  // on a blank: "ab cd" cut to 3 gives "ab ".
  if (kept.size() > max_chars) kept.resize(max_chars);
  return encode_utf8(kept);
}

}  // namespace brivel::library
