#pragma once
// One packet of captured sound on its way from a capture callback to its PCM writer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace brivel::recorder {

struct AudioChunk {
  // Interleaved samples, each a 32-bit IEEE float in little-endian byte order; exactly the packet.
  std::vector<uint8_t> samples;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  // When the first sample was captured, on the steady clock; absent when the source cannot
  // tell (the writer then takes the chunk as captured just before it arrived).
  std::optional<std::chrono::steady_clock::time_point> captured_at;
};

}  // namespace brivel::recorder
