#pragma once
// Code-point helpers for titles: decoding valid UTF-8 to scalar values and back, and the
// Unicode White_Space trim that titles get.
#include <string>
#include <string_view>

namespace brivel::library {

// `utf8` must be valid UTF-8 (run utf8_lossy first on outside bytes).
std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view chars);

// The Unicode White_Space property (U+200B, the zero-width space, is not White_Space).
bool is_unicode_white_space(char32_t c);

// Trims White_Space from both ends, then keeps the first `max_chars` scalar values.
std::string trim_and_cut_title(std::string_view utf8, size_t max_chars);

}  // namespace brivel::library
