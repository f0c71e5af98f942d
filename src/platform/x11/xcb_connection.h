#pragma once
// Small helpers over xcb. Every thread that talks to the X server opens its own connection
// (xcb reports errors per request; Xlib's default handler would end the process).
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace brivel::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

class XcbConnection {
 public:
  // The display named by DISPLAY (or `display` when given).
  static Result<XcbConnection> open(const char* display = nullptr);
  XcbConnection(XcbConnection&& o) noexcept : c_(o.c_), screen_(o.screen_) { o.c_ = nullptr; }
  XcbConnection& operator=(XcbConnection&&) = delete;
  XcbConnection(const XcbConnection&) = delete;
  ~XcbConnection();

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  xcb_atom_t atom(const char* name, bool only_if_exists = false) const;
  // A property's raw value; none when missing or of another format than asked.
  std::optional<std::vector<uint8_t>> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                               uint8_t format) const;
  std::optional<std::vector<uint32_t>> property32(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) const;

 private:
  XcbConnection(xcb_connection_t* c, xcb_screen_t* s) : c_(c), screen_(s) {}
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// The root window's pixels are 32-bit BGRX in memory (the only layout the capture reads).
Status check_bgrx_format(const XcbConnection& c, uint8_t depth);

}  // namespace brivel::x11
