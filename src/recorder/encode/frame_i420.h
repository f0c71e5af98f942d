#pragma once
// BGRA frames (as the X server gives them) to the planar 4:2:0 frames ffmpeg reads: a full
// resolution luma plane, then half resolution U and V planes, tightly packed. The conversion is
// BT.601 limited range, what ffmpeg's own scaler gives for BGRA input to yuv420p, so the file
// and its colours are those of an encoder fed BGRA.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/result.h"

namespace brivel::recorder {

// Bytes of one width × height planar 4:2:0 frame; both sides must be even.
inline uint64_t i420_frame_bytes(uint32_t width, uint32_t height) {
  return uint64_t{width} * height + 2 * (uint64_t{width / 2} * (height / 2));
}

// Converts the top-left width × height pixels of `bgra` (rows `row_pitch` bytes apart, at least
// width × 4) into `out`, resized to i420_frame_bytes. An error names what does not fit.
Status convert_bgra_to_i420(const uint8_t* bgra, size_t size, uint32_t row_pitch, uint32_t width, uint32_t height,
                            std::vector<uint8_t>& out);

}  // namespace brivel::recorder
