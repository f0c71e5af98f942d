/*
 * Turns the microphone choice sent as text into an index. Parsing trims first, and trimming
 * decodes UTF-8 one character at a time so that multi-byte spaces count as white space too.
 */
#include "recorder/session/start_options.h"

#include <charconv>

namespace brivel::recorder {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `at`; its length in `len` (1 for a byte that starts nothing valid).
char32_t decode_at(std::string_view s, size_t at, size_t& len) {
  auto b = static_cast<unsigned char>(s[at]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text counts as one invalid byte, so the loop below never
  // reads past it.
  if (n == 0 || at + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
  for (size_t i = 1; i < n; ++i) {
    auto cb = static_cast<unsigned char>(s[at + i]);
    if ((cb >> 6) != 0x2) {
      len = 1;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E3 80 80 gives 3, then 0xC0, then 0x3000, an
    // ideographic space.
    c = (c << 6) | (cb & 0x3Fu);
  }
  len = n;
  return c;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 1;
    if (!is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = begin, last_kept_end = begin;
  // Scans forward because characters vary in length; inner spaces survive since a later non-space
  // moves last_kept_end past them.
  while (end < text.size()) {
    size_t len = 1;
    bool space = is_unicode_space(decode_at(text, end, len));
    end += len;
    if (!space) last_kept_end = end;
  }
  return text.substr(begin, last_kept_end - begin);
}

std::optional<uint64_t> parse_mic_index(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  // The digits are already checked, so what fails here is a value above 64 bits.
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace brivel::recorder
