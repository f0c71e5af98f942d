/*
 * Replaces the input region of one window, or resets it, over a connection opened for this call.
 * It waits for the server's answer, so an X error comes back as the Status.
 */
#include "platform/x11/input_shape.h"

#include <xcb/shape.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/x11/xcb_connection.h"

namespace brivel::x11 {

Status set_input_shape(xcb_window_t window, const std::optional<std::vector<PhysicalRect>>& rects) {
  auto c = XcbConnection::open();
  if (!c) return err("无法设置输入区域: " + c.error());
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c->get(), &xcb_shape_id);
  if (!shape || !shape->present) return err("无法设置输入区域: X 服务器没有 SHAPE 扩展");
  xcb_void_cookie_t cookie;
  // No list and an empty list differ: a mask of None restores the default region, while zero
  // rectangles leave a window that takes no clicks at all.
  if (!rects) {
    cookie = xcb_shape_mask_checked(c->get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
  } else {
    std::vector<xcb_rectangle_t> xr;
    // The protocol's fields have 16 bits, and a plain cast would wrap: a width of 65536 would
    // become 0, where the limit makes it 65535.
    for (const PhysicalRect& r : *rects)
      xr.push_back({static_cast<int16_t>(std::clamp<int32_t>(r.x, INT16_MIN, INT16_MAX)),
                    static_cast<int16_t>(std::clamp<int32_t>(r.y, INT16_MIN, INT16_MAX)),
                    static_cast<uint16_t>(std::min<uint32_t>(r.width, UINT16_MAX)),
                    static_cast<uint16_t>(std::min<uint32_t>(r.height, UINT16_MAX))});
    cookie = xcb_shape_rectangles_checked(c->get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                                          window, 0, 0, static_cast<uint32_t>(xr.size()), xr.data());
  }
  if (xcb_generic_error_t* e = xcb_request_check(c->get(), cookie)) {
    const int code = e->error_code;
    std::free(e);
    return err("无法设置输入区域: X 错误 " + std::to_string(code));
  }
  return {};
}

}  // namespace brivel::x11
