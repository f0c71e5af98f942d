#pragma once
// PCM bytes as the capture callbacks send them: little-endian 32-bit floats.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivel::recorder::testing {

// `samples` samples, every one `value`.
inline std::vector<uint8_t> f32_bytes(size_t samples, float value) {
  std::vector<uint8_t> out(samples * 4);
  uint32_t bits = std::bit_cast<uint32_t>(value);
  for (size_t i = 0; i < samples; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + size_t(b)] = uint8_t(bits >> (8 * b));
  return out;
}

}  // namespace brivel::recorder::testing
