/*
 * Opens a connection to an X server, looks up atoms and window properties through it, and checks
 * that the root window's pixels have the layout the capture reads. Opening settles on the screen
 * the display name asks for, and the object then owns the xcb handle until it is destroyed or
 * moved from. A lookup sends its request and waits for the reply, so it costs a round trip, and a
 * failed one gives an empty result, not an error text.
 */
#include "platform/x11/xcb_connection.h"

#include <cstring>

namespace brivel::x11 {

Result<XcbConnection> XcbConnection::open(const char* display) {
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_no);
  // xcb_connect hands back an object even when it fails, so the error state decides, and that
  // object must still be disconnected to be freed.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    const char* name = display ? display : std::getenv("DISPLAY");
    return err(std::string("无法连接 X 显示服务器 ") + (name ? name : "(未设置 DISPLAY)"));
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // For display ":0.1" screen_no is 1, so one step reaches the second screen; a number past the
  // last screen runs rem down to 0.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem || !it.data) {
    xcb_disconnect(c);
    return err("X 显示服务器没有可用的屏幕");
  }
  return XcbConnection(c, it.data);
}

XcbConnection::~XcbConnection() {
  if (c_) xcb_disconnect(c_);
}

xcb_atom_t XcbConnection::atom(const char* name, bool only_if_exists) const {
  auto cookie = xcb_intern_atom(c_, only_if_exists ? 1 : 0, static_cast<uint16_t>(std::strlen(name)), name);
  XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookie, nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::vector<uint8_t>> XcbConnection::property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                                            uint8_t format) const {
  if (prop == XCB_ATOM_NONE) return std::nullopt;
  // The length counts 4-byte units: 1 << 24 asks for at most 64 MiB.
  auto cookie = xcb_get_property(c_, 0, w, prop, type, 0, 1u << 24);
  XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c_, cookie, nullptr));
  if (!r || r->type == XCB_ATOM_NONE || r->format != format) return std::nullopt;
  // On a type mismatch the server names the real type and sends no value, which would otherwise
  // pass for an empty property.
  if (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type) return std::nullopt;
  auto len = static_cast<size_t>(xcb_get_property_value_length(r.get()));
  const auto* p = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
  return std::vector<uint8_t>(p, p + len);
}

std::optional<std::vector<uint32_t>> XcbConnection::property32(xcb_window_t w, xcb_atom_t prop,
                                                               xcb_atom_t type) const {
  auto bytes = property(w, prop, type, 32);
  if (!bytes) return std::nullopt;
  std::vector<uint32_t> out(bytes->size() / 4);
  std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

Status check_bgrx_format(const XcbConnection& c, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return err("X 服务器的像素字节序不是 LSB 优先");
  if (depth != 24 && depth != 32) return err("不支持 " + std::to_string(depth) + " 位色深的画面");
  bool found = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    // Depth is not storage size: pixels of depth 24 may take 24 or 32 bits.
    if (it.data->depth == depth) {
      found = it.data->bits_per_pixel == 32;
      break;
    }
  }
  if (!found) return err("色深 " + std::to_string(depth) + " 的像素不是 32 位");
  // The root visual's masks must put blue in the lowest byte (BGRX in memory).
  xcb_screen_t* s = c.screen();
  for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != s->root_visual) continue;
      if (v.data->red_mask != 0xff0000u || v.data->green_mask != 0xff00u || v.data->blue_mask != 0xffu)
        return err("根窗口的像素格式不是 BGRX");
      return {};
    }
  }
  return err("找不到根窗口的视觉类型");
}

}  // namespace brivel::x11
