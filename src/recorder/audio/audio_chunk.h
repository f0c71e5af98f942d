#pragma once
// One packet of captured sound on its way from a capture callback to its PCM writer.
#include <cstdint>
#include <vector>

namespace brivel::recorder {

struct AudioChunk {
  // Interleaved samples, each a 32-bit IEEE float in little-endian byte order; exactly the packet.
  std::vector<uint8_t> samples;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

}  // namespace brivel::recorder
