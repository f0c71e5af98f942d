#include "platform/x11/frame_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstring>

namespace brivel::x11 {

using recorder::FrameRegion;

std::string x_error_text(const xcb_generic_error_t* e) {
  return "X 错误 " + std::to_string(e->error_code) + "（请求 " + std::to_string(e->major_code) + "）";
}

FrameGrabber::FrameGrabber(const XcbConnection& c, bool allow_shm) : c_(c) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_shm_id);
  use_shm_ = allow_shm && ext && ext->present;
}

FrameGrabber::~FrameGrabber() { release_shm(); }

Status FrameGrabber::read(xcb_drawable_t d, int32_t x, int32_t y, const FrameRegion& r, uint8_t* out) {
  const size_t n = size_t{r.width} * r.height * 4;
  const auto gx = static_cast<int16_t>(x + static_cast<int32_t>(r.x));
  const auto gy = static_cast<int16_t>(y + static_cast<int32_t>(r.y));
  const auto w = static_cast<uint16_t>(r.width), h = static_cast<uint16_t>(r.height);
  if (use_shm_ && ensure_shm(n)) {
    xcb_generic_error_t* e = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> rep(xcb_shm_get_image_reply(
        c_.get(), xcb_shm_get_image(c_.get(), d, gx, gy, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0), &e));
    if (!rep) {
      std::string text = e ? x_error_text(e) : "共享内存读取失败";
      std::free(e);
      return err(text);
    }
    if (rep->size < n) return err("共享内存图像大小不符");
    std::memcpy(out, addr_, n);
    return {};
  }
  xcb_generic_error_t* e = nullptr;
  XcbReply<xcb_get_image_reply_t> rep(
      xcb_get_image_reply(c_.get(), xcb_get_image(c_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, d, gx, gy, w, h, ~0u), &e));
  if (!rep) {
    std::string text = e ? x_error_text(e) : "GetImage 失败";
    std::free(e);
    return err(text);
  }
  if (static_cast<size_t>(xcb_get_image_data_length(rep.get())) < n) return err("图像大小不符");
  std::memcpy(out, xcb_get_image_data(rep.get()), n);
  return {};
}

bool FrameGrabber::ensure_shm(size_t n) {
  if (addr_ && capacity_ >= n) return true;
  release_shm();
  int id = shmget(IPC_PRIVATE, n, IPC_CREAT | 0600);
  if (id < 0) return disable_shm();
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return disable_shm();
  }
  seg_ = xcb_generate_id(c_.get());
  xcb_generic_error_t* e = xcb_request_check(c_.get(), xcb_shm_attach_checked(c_.get(), seg_, static_cast<uint32_t>(id), 0));
  shmctl(id, IPC_RMID, nullptr);  // freed once both sides have detached
  if (e) {
    std::free(e);
    shmdt(addr);
    return disable_shm();
  }
  addr_ = addr;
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
  if (uint64_t{r.x} + r.width > w_ || uint64_t{r.y} + r.height > h_) return err("区域超出画面");
  return g_.read(d_, x_, y_, r, out);
}

}  // namespace brivel::x11
