#include "platform/x11/edid.h"

namespace brivel::x11 {

std::optional<std::string> edid_monitor_name(const std::vector<uint8_t>& edid) {
  static constexpr uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  if (edid.size() < 128) return std::nullopt;
  for (size_t i = 0; i < 8; ++i)
    if (edid[i] != kHeader[i]) return std::nullopt;
  // Four 18-byte descriptors; a display descriptor starts with three zero bytes and its tag.
  for (size_t off = 54; off + 18 <= 126; off += 18) {
    if (edid[off] != 0 || edid[off + 1] != 0 || edid[off + 2] != 0 || edid[off + 3] != 0xFC) continue;
    std::string name;
    for (size_t k = off + 5; k < off + 18 && edid[k] != 0x0A && edid[k] != 0; ++k) {
      uint8_t b = edid[k];
      // The text is code page 437; keep printable ASCII, which is what monitors write.
      name.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return std::nullopt;
}

}  // namespace brivel::x11
