#pragma once
// Reads rectangles of a drawable (the root window, or a window's composite pixmap) as packed
// BGRA rows: MIT-SHM into one reused shared segment, else plain GetImage.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <string>

#include "platform/x11/xcb_connection.h"
#include "recorder/frame_handler.h"

namespace brivel::x11 {

std::string x_error_text(const xcb_generic_error_t* e);

class FrameGrabber {
 public:
  // allow_shm false forces GetImage (the fallback, also measured by the benchmark).
  explicit FrameGrabber(const XcbConnection& c, bool allow_shm = true);
  ~FrameGrabber();
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  bool using_shm() const { return use_shm_; }
  // Region (relative to the origin x, y of the drawable) into `out` (width × height × 4 bytes).
  Status read(xcb_drawable_t d, int32_t x, int32_t y, const recorder::FrameRegion& r, uint8_t* out);

 private:
  bool ensure_shm(size_t n);
  bool disable_shm();
  void release_shm();

  const XcbConnection& c_;
  bool use_shm_ = false;
  xcb_shm_seg_t seg_ = 0;
  void* addr_ = nullptr;
  size_t capacity_ = 0;
};

// One grab, read lazily: nothing crosses the connection until the handler asks.
class X11Frame : public recorder::CapturedFrame {
 public:
  X11Frame(FrameGrabber& g, xcb_drawable_t d, int32_t x, int32_t y, uint32_t w, uint32_t h, std::chrono::nanoseconds t)
      : g_(g), d_(d), x_(x), y_(y), w_(w), h_(h), t_(t) {}
  std::optional<std::chrono::nanoseconds> capture_time() const override { return t_; }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  Status read(const recorder::FrameRegion& r, uint8_t* out) override;

 private:
  FrameGrabber& g_;
  xcb_drawable_t d_;
  int32_t x_, y_;
  uint32_t w_, h_;
  std::chrono::nanoseconds t_;
};

}  // namespace brivel::x11
