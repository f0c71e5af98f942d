/*
 * Checks a BGRA frame's geometry and length, then has libyuv write its Y, U and V planes into one
 * vector.
 */
#include "recorder/encode/frame_i420.h"

#include <libyuv/convert.h>

#include <limits>
#include <string>

namespace brivel::recorder {

Status convert_bgra_to_i420(const uint8_t* bgra, size_t size, uint32_t row_pitch, uint32_t width, uint32_t height,
                            std::vector<uint8_t>& out) {
  // The OR has its lowest bit set when either side is odd.
  if (width == 0 || height == 0 || (width | height) & 1u) return err("帧尺寸须为正偶数");
  constexpr uint32_t kIntMax = static_cast<uint32_t>(std::numeric_limits<int>::max());
  // The width bound also keeps width * 4 below from wrapping in 32 bits.
  if (row_pitch > kIntMax || width > kIntMax / 4 || height > kIntMax) return err("帧尺寸过大");
  if (row_pitch < width * 4) return err("帧步长小于一行");
  // The last row needs no padding: 4x2 at pitch 20 needs 20 + 16 = 36 bytes, not 40.
  const uint64_t need = uint64_t{row_pitch} * (height - 1) + uint64_t{width} * 4;
  if (size < need) return err("帧数据过短：得到 " + std::to_string(size) + " 字节，需要 " + std::to_string(need));

  out.resize(static_cast<size_t>(i420_frame_bytes(width, height)));
  // For 4x2, Y takes bytes 0 to 7, U starts at 8 and V at 10.
  uint8_t* y = out.data();
  uint8_t* u = y + size_t{width} * height;
  uint8_t* v = u + size_t{width / 2} * (height / 2);
  // libyuv's "ARGB" is B, G, R, A in memory: the X server's 32-bit little-endian pixels.
  int r = libyuv::ARGBToI420(bgra, static_cast<int>(row_pitch), y, static_cast<int>(width), u,
                             static_cast<int>(width / 2), v, static_cast<int>(width / 2), static_cast<int>(width),
                             static_cast<int>(height));
  if (r != 0) return err("像素格式转换失败");
  return ok_status();
}

}  // namespace brivel::recorder
