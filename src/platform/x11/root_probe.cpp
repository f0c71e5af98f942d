#include "platform/x11/root_probe.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace brivel::x11 {

bool is_xwayland(const XcbConnection& c) {
  static constexpr char kName[] = "XWAYLAND";
  XcbReply<xcb_query_extension_reply_t> ext(xcb_query_extension_reply(
      c.get(), xcb_query_extension(c.get(), static_cast<uint16_t>(std::strlen(kName)), kName), nullptr));
  return ext && ext->present;
}

bool is_all_zero(std::span<const uint8_t> pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0; });
}

Status probe_root_grab(const XcbConnection& c, FrameGrabber& grabber, const PhysicalRect& rect) {
  if (rect.width == 0 || rect.height == 0) return {};
  std::vector<uint8_t> pixels(size_t{rect.width} * rect.height * 4);
  recorder::FrameRegion whole{0, 0, rect.width, rect.height};
  if (auto read = grabber.read(c.root(), rect.x, rect.y, whole, pixels.data()); !read)
    return err("无法读取屏幕画面: " + read.error());
  if (is_all_zero(pixels) && is_xwayland(c)) return err(kXwaylandBlack);
  return {};
}

}  // namespace brivel::x11
