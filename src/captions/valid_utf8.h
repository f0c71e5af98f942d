#pragma once
#include <string_view>

#include "util/utf8.h"

namespace brivel::captions {

// Whole text is well-formed UTF-8 (environment values, the SRT file).
inline bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_char_len_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace brivel::captions
