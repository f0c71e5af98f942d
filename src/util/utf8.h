#pragma once
#include <string>
#include <string_view>

namespace brivel {

// Decodes bytes as UTF-8, replacing each maximal subpart of an ill-formed sequence by
// U+FFFD (the Unicode Standard's recommended practice), so the result is always valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

// Length of the valid UTF-8 character that starts at `bytes[i]`, or 0 if none starts there.
size_t utf8_char_len_at(std::string_view bytes, size_t i);

inline bool utf8_is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace brivel
