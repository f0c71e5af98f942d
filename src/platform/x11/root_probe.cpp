/*
 * Reads a display's rectangle once and decides whether the result can be a real picture. Any
 * non-zero byte settles it; only an all-zero grab leads to the second question, whether the
 * server's RandR outputs carry Xwayland's names.
 */
#include "platform/x11/root_probe.h"

#include <xcb/randr.h>

#include <algorithm>
#include <string_view>
#include <cstring>
#include <vector>

namespace brivel::x11 {

bool is_xwayland(const XcbConnection& c) {
  // Xwayland names its RandR outputs XWAYLAND0, XWAYLAND1, ... (22.1 has no extension of its own).
  XcbReply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
      c.get(), xcb_randr_get_screen_resources_current(c.get(), c.root()), nullptr));
  // Without an answer the server counts as a real one, so a black picture is accepted.
  if (!res) return false;
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
  const int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
  for (int i = 0; i < n; ++i) {
    XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c.get(), xcb_randr_get_output_info(c.get(), outputs[i], res->config_timestamp), nullptr));
    if (!info) continue;
    // The name in the reply has a length and no terminating zero. The view points into `info`, so
    // it must not outlive this pass.
    std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                          static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
    if (name.starts_with("XWAYLAND")) return true;
  }
  return false;
}

bool is_all_zero(std::span<const uint8_t> pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0; });
}

Status probe_root_grab(const XcbConnection& c, FrameGrabber& grabber, const PhysicalRect& rect) {
  // There is nothing to judge here, and is_all_zero is true of an empty span.
  if (rect.width == 0 || rect.height == 0) return {};
  // Widened before multiplying: 32768 × 32768 × 4 is 2^32, which would wrap to 0 in 32 bits.
  std::vector<uint8_t> pixels(size_t{rect.width} * rect.height * 4);
  recorder::FrameRegion whole{0, 0, rect.width, rect.height};
  if (auto read = grabber.read(c.root(), rect.x, rect.y, whole, pixels.data()); !read)
    return err("无法读取屏幕画面: " + read.error());
  if (is_all_zero(pixels) && is_xwayland(c)) return err(kXwaylandBlack);
  return {};
}

}  // namespace brivel::x11
