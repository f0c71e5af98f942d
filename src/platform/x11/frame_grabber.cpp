#include "platform/x11/frame_grabber.h"

#include "platform/x11/capture_exclusion.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace brivel::x11 {

using recorder::FrameRegion;
using recorder::PixelBuffer;

// The connection that the grabber's segments are attached on, while it is open. A segment that
// outlives it needs no detach: the server lets go of a client's segments when it disconnects.
struct ShmLink {
  std::mutex m;
  xcb_connection_t* conn = nullptr;
};

namespace {

// The request's rectangle: the region moved by the drawable's origin, in X's 16-bit fields.
struct GrabRect {
  int16_t x, y;
  uint16_t w, h;
};

GrabRect grab_rect(int32_t x, int32_t y, const FrameRegion& r) {
  return {static_cast<int16_t>(x + static_cast<int32_t>(r.x)), static_cast<int16_t>(y + static_cast<int32_t>(r.y)),
          static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height)};
}

bool inside(const FrameRegion& r, uint32_t w, uint32_t h) {
  return uint64_t{r.x} + r.width <= w && uint64_t{r.y} + r.height <= h;
}

struct Segment {
  xcb_shm_seg_t seg = 0;
  void* addr = nullptr;
};

// A private segment of n bytes attached here and on the server. It is marked for removal at
// once, so the kernel frees it when both sides have let go (also when this process dies).
std::optional<Segment> attach_new_segment(xcb_connection_t* c, size_t n) {
  int id = shmget(IPC_PRIVATE, n, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  xcb_shm_seg_t seg = xcb_generate_id(c);
  xcb_generic_error_t* e = xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(id), 0));
  shmctl(id, IPC_RMID, nullptr);
  if (e) {
    std::free(e);
    shmdt(addr);
    return std::nullopt;
  }
  return Segment{seg, addr};
}

// A frame buffer in a segment of its own. Dying on the encoder thread, it detaches on the
// capture's connection if that is still open (xcb requests may come from any thread).
class ShmPixels : public recorder::PixelMemory {
 public:
  ShmPixels(std::shared_ptr<ShmLink> link, Segment s, size_t n) : link_(std::move(link)), s_(s), capacity_(n) {}
  ~ShmPixels() override {
    {
      std::lock_guard lk(link_->m);
      if (link_->conn) {
        xcb_shm_detach(link_->conn, s_.seg);
        xcb_flush(link_->conn);
      }
    }
    shmdt(s_.addr);
  }
  ShmPixels(const ShmPixels&) = delete;
  ShmPixels& operator=(const ShmPixels&) = delete;

  uint8_t* bytes() override { return static_cast<uint8_t*>(s_.addr); }
  size_t capacity() const override { return capacity_; }
  const ShmLink* link() const { return link_.get(); }
  xcb_shm_seg_t seg() const { return s_.seg; }

 private:
  std::shared_ptr<ShmLink> link_;
  Segment s_;
  size_t capacity_;
};

}  // namespace

std::string x_error_text(const xcb_generic_error_t* e) {
  return "X 错误 " + std::to_string(e->error_code) + "（请求 " + std::to_string(e->major_code) + "）";
}

FrameGrabber::FrameGrabber(const XcbConnection& c, bool allow_shm) : c_(c), link_(std::make_shared<ShmLink>()) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_shm_id);
  use_shm_ = allow_shm && ext && ext->present;
  link_->conn = c.get();
}

FrameGrabber::~FrameGrabber() {
  release_shm();
  std::lock_guard lk(link_->m);
  link_->conn = nullptr;  // buffers still out there no longer detach: the connection closes after us
}

Status FrameGrabber::shm_get_image(xcb_drawable_t d, int32_t x, int32_t y, const FrameRegion& r, xcb_shm_seg_t seg) {
  const size_t n = size_t{r.width} * r.height * 4;
  const GrabRect g = grab_rect(x, y, r);
  xcb_generic_error_t* e = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> rep(xcb_shm_get_image_reply(
      c_.get(), xcb_shm_get_image(c_.get(), d, g.x, g.y, g.w, g.h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0), &e));
  if (!rep) {
    std::string text = e ? x_error_text(e) : "共享内存读取失败";
    std::free(e);
    return err(text);
  }
  if (rep->size < n) return err("共享内存图像大小不符");
  return {};
}

Result<const uint8_t*> FrameGrabber::read_staged(xcb_drawable_t d, int32_t x, int32_t y, const FrameRegion& r) {
  const size_t n = size_t{r.width} * r.height * 4;
  if (use_shm_ && ensure_shm(n)) {
    if (auto got = shm_get_image(d, x, y, r, seg_); !got) return std::move(got).take_error();
    return static_cast<const uint8_t*>(addr_);
  }
  const GrabRect g = grab_rect(x, y, r);
  xcb_generic_error_t* e = nullptr;
  image_.reset(xcb_get_image_reply(c_.get(), xcb_get_image(c_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, d, g.x, g.y, g.w, g.h, ~0u), &e));
  if (!image_) {
    std::string text = e ? x_error_text(e) : "GetImage 失败";
    std::free(e);
    return err(text);
  }
  if (static_cast<size_t>(xcb_get_image_data_length(image_.get())) < n) return err("图像大小不符");
  return static_cast<const uint8_t*>(xcb_get_image_data(image_.get()));
}

Status FrameGrabber::read(xcb_drawable_t d, int32_t x, int32_t y, const FrameRegion& r, uint8_t* out) {
  BRIVEL_TRY_ASSIGN(const uint8_t* staged, read_staged(d, x, y, r));
  std::memcpy(out, staged, size_t{r.width} * r.height * 4);
  return {};
}

Status FrameGrabber::read_into(xcb_drawable_t d, int32_t x, int32_t y, const FrameRegion& r, PixelBuffer& out) {
  const size_t n = size_t{r.width} * r.height * 4;
  if (out.size() < n) return err("帧缓冲区太小");
  const auto* own = dynamic_cast<const ShmPixels*>(out.memory());
  if (use_shm_ && own && own->link() == link_.get()) return shm_get_image(d, x, y, r, own->seg());
  return read(d, x, y, r, out.data());
}

PixelBuffer FrameGrabber::allocate(size_t n) {
  if (!use_shm_ || n == 0) return PixelBuffer(n);
  auto s = attach_new_segment(c_.get(), n);
  if (!s) return PixelBuffer(n);  // read_into copies through the staging segment, or falls back further
  return PixelBuffer(std::make_unique<ShmPixels>(link_, *s, n), n);
}

bool FrameGrabber::ensure_shm(size_t n) {
  if (addr_ && capacity_ >= n) return true;
  release_shm();
  auto s = attach_new_segment(c_.get(), n);
  if (!s) return disable_shm();
  seg_ = s->seg;
  addr_ = s->addr;
  capacity_ = n;
  return true;
}

bool FrameGrabber::disable_shm() {
  use_shm_ = false;
  return false;
}

void FrameGrabber::release_shm() {
  if (!addr_) return;
  xcb_shm_detach(c_.get(), seg_);
  xcb_flush(c_.get());
  shmdt(addr_);
  addr_ = nullptr;
  capacity_ = 0;
}

Status X11Frame::read(const FrameRegion& r, uint8_t* out) {
  if (!inside(r, w_, h_)) return err("区域超出画面");
  auto grab = [&] { return g_.read(d_, x_, y_, r, out); };
  if (!exclusion_) return grab();
  return exclusion_->grab(PhysicalRect{x_ + static_cast<int32_t>(r.x), y_ + static_cast<int32_t>(r.y), r.width, r.height},
                          out, grab);
}

Status X11Frame::read_into(const FrameRegion& r, PixelBuffer& out) {
  if (!inside(r, w_, h_)) return err("区域超出画面");
  auto grab = [&] { return g_.read_into(d_, x_, y_, r, out); };
  if (!exclusion_) return grab();
  return exclusion_->grab(PhysicalRect{x_ + static_cast<int32_t>(r.x), y_ + static_cast<int32_t>(r.y), r.width, r.height},
                          out.data(), grab);
}

}  // namespace brivel::x11
