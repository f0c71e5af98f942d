#pragma once
// Reads rectangles of a drawable (the root window, or a window's composite pixmap) as packed
// BGRA rows. With MIT-SHM, frame buffers are shared segments of their own that the X server
// fills directly (nothing is copied in this process); other buffers go through one reused
// staging segment. Without it, plain GetImage.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/x11/xcb_connection.h"
#include "recorder/capture/frame_handler.h"

namespace brivel::x11 {

std::string x_error_text(const xcb_generic_error_t* e);

class CaptureExclusion;
struct ShmLink;  // the connection the grabber's own segments are attached on, while it is open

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
  // The region as packed rows in the grabber's own memory, valid until its next read.
  Result<const uint8_t*> read_staged(xcb_drawable_t d, int32_t x, int32_t y, const recorder::FrameRegion& r);
  // The same into a buffer; one from allocate() is filled by the server in place.
  Status read_into(xcb_drawable_t d, int32_t x, int32_t y, const recorder::FrameRegion& r, recorder::PixelBuffer& out);
  // n bytes in a segment of their own, attached on this connection; the heap without MIT-SHM
  // or when the segment cannot be made. The buffer may die on any thread, before or after
  // the grabber.
  recorder::PixelBuffer allocate(size_t n);

 private:
  Status shm_get_image(xcb_drawable_t d, int32_t x, int32_t y, const recorder::FrameRegion& r, xcb_shm_seg_t seg);
  bool ensure_shm(size_t n);
  bool disable_shm();
  void release_shm();

  const XcbConnection& c_;
  bool use_shm_ = false;
  xcb_shm_seg_t seg_ = 0;
  void* addr_ = nullptr;
  size_t capacity_ = 0;
  std::shared_ptr<ShmLink> link_;
  XcbReply<xcb_get_image_reply_t> image_;  // the last GetImage without shared memory
};

// One grab, read lazily: nothing crosses the connection until the handler asks. A grab of
// the root with an exclusion is mended where excluded windows cover it.
class X11Frame : public recorder::CapturedFrame {
 public:
  X11Frame(FrameGrabber& g, xcb_drawable_t d, int32_t x, int32_t y, uint32_t w, uint32_t h, std::chrono::nanoseconds t,
           CaptureExclusion* exclusion = nullptr)
      : g_(g), d_(d), x_(x), y_(y), w_(w), h_(h), t_(t), exclusion_(exclusion) {}
  std::optional<std::chrono::nanoseconds> capture_time() const override { return t_; }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  Status read(const recorder::FrameRegion& r, uint8_t* out) override;
  recorder::PixelBuffer allocate(size_t n) override { return g_.allocate(n); }
  Status read_into(const recorder::FrameRegion& r, recorder::PixelBuffer& out) override;

 private:
  FrameGrabber& g_;
  xcb_drawable_t d_;
  int32_t x_, y_;
  uint32_t w_, h_;
  std::chrono::nanoseconds t_;
  CaptureExclusion* exclusion_;
};

}  // namespace brivel::x11
