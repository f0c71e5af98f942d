#pragma once
// Strict standard base64 (RFC 4648 alphabet, canonical padding). Errors carry the
// decoder's own text, which commands show behind "base64 解码失败: ".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brivel {

// Decoding rule, checked in this order over the whole input:
//  1. a byte outside the alphabet, or "=" followed by a non-"=" byte:
//     "Invalid symbol {byte}, offset {index}."
//  2. the count of symbols before the padding leaves 1 over 4: "Invalid input length: {input length}"
//  3. the input length is not a multiple of 4, or the padding is not exactly what the
//     symbol count needs: "Invalid padding"
//  4. the last symbol carries bits that do not fit in the output: "Invalid last symbol {byte}, offset {index}."
Result<std::vector<uint8_t>> base64_decode_strict(std::string_view text);

std::string base64_encode(const uint8_t* data, size_t size);
inline std::string base64_encode(const std::vector<uint8_t>& bytes) { return base64_encode(bytes.data(), bytes.size()); }

}  // namespace brivel
