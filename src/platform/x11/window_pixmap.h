#pragma once
// A redirected window's composite pixmap (Composite 0.2+), named on first use and named again
// when the window's size changes or it was mapped again (each gives the window a new pixmap;
// the old one keeps the old picture).
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/x11/xcb_connection.h"

namespace brivel::x11 {

// Composite 0.2 or later on the server: windows can be redirected and their pixmaps named.
Status check_composite(const XcbConnection& c);

class WindowPixmap {
 public:
  WindowPixmap(const XcbConnection& c, xcb_window_t w) : c_(&c), w_(w) {}
  ~WindowPixmap() { forget(); }
  WindowPixmap(WindowPixmap&& o) noexcept : c_(o.c_), w_(o.w_), pixmap_(o.pixmap_), width_(o.width_), height_(o.height_) {
    o.pixmap_ = 0;
  }
  WindowPixmap& operator=(WindowPixmap&&) = delete;
  WindowPixmap(const WindowPixmap&) = delete;
  WindowPixmap& operator=(const WindowPixmap&) = delete;

  // The pixmap of the window at this outer size (border included); none when the window has
  // none now (unmapped, not redirected, gone).
  std::optional<xcb_pixmap_t> get(uint32_t width, uint32_t height);
  // Frees the named pixmap; the next get names it again.
  void forget();
  xcb_window_t window() const { return w_; }

 private:
  const XcbConnection* c_;
  xcb_window_t w_;
  xcb_pixmap_t pixmap_ = 0;
  uint32_t width_ = 0, height_ = 0;
};

}  // namespace brivel::x11
