/*
 * Asks the server whether Composite can name window pixmaps, then keeps one named pixmap per
 * WindowPixmap until get is called with another size or forget frees it.
 */
#include "platform/x11/window_pixmap.h"

#include <xcb/composite.h>

#include <cstdlib>

namespace brivel::x11 {

Status check_composite(const XcbConnection& c) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_composite_id);
  if (!ext || !ext->present) return err("X 服务器没有 Composite 扩展");
  XcbReply<xcb_composite_query_version_reply_t> v(
      xcb_composite_query_version_reply(c.get(), xcb_composite_query_version(c.get(), 0, 4), nullptr));
  if (!v || (v->major_version == 0 && v->minor_version < 2)) return err("Composite 扩展版本过低");
  return {};
}

std::optional<xcb_pixmap_t> WindowPixmap::get(uint32_t width, uint32_t height) {
  if (pixmap_ && (width != width_ || height != height_)) forget();
  if (!pixmap_) {
    xcb_pixmap_t p = xcb_generate_id(c_->get());
    // The checked request waits for the server's answer, so pixmap_ and the size are stored only
    // for a name that exists; after a failure the next get tries again with a new id.
    if (xcb_generic_error_t* e = xcb_request_check(c_->get(), xcb_composite_name_window_pixmap_checked(c_->get(), w_, p))) {
      std::free(e);  // unmapped or unredirected windows have no pixmap
      return std::nullopt;
    }
    pixmap_ = p;
    width_ = width;
    height_ = height;
  }
  return pixmap_;
}

void WindowPixmap::forget() {
  if (pixmap_) xcb_free_pixmap(c_->get(), pixmap_);
  pixmap_ = 0;
}

}  // namespace brivel::x11
