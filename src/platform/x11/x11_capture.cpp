#include "platform/x11/x11_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_windows.h"
#include "util/named_thread.h"

namespace brivel::x11 {
namespace {

using namespace std::chrono_literals;
using recorder::CaptureTarget;
using recorder::MonoClock;
using recorder::FrameRegion;

std::string x_error_text(const xcb_generic_error_t* e) {
  return "X 错误 " + std::to_string(e->error_code) + "（请求 " + std::to_string(e->major_code) + "）";
}

// Reads rectangles of a drawable into packed BGRA rows.
class Grabber {
 public:
  explicit Grabber(const XcbConnection& c) : c_(c) {
    const auto* ext = xcb_get_extension_data(c.get(), &xcb_shm_id);
    use_shm_ = ext && ext->present;
  }
  ~Grabber() { release_shm(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  bool using_shm() const { return use_shm_; }

  Status read(xcb_drawable_t d, int32_t x, int32_t y, const FrameRegion& r, uint8_t* out) {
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
    XcbReply<xcb_get_image_reply_t> rep(xcb_get_image_reply(
        c_.get(), xcb_get_image(c_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, d, gx, gy, w, h, ~0u), &e));
    if (!rep) {
      std::string text = e ? x_error_text(e) : "GetImage 失败";
      std::free(e);
      return err(text);
    }
    if (static_cast<size_t>(xcb_get_image_data_length(rep.get())) < n) return err("图像大小不符");
    std::memcpy(out, xcb_get_image_data(rep.get()), n);
    return {};
  }

 private:
  // A shared segment of at least n bytes; false (GetImage from now on) when it cannot attach.
  bool ensure_shm(size_t n) {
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
  bool disable_shm() {
    use_shm_ = false;
    return false;
  }
  void release_shm() {
    if (!addr_) return;
    xcb_shm_detach(c_.get(), seg_);
    xcb_flush(c_.get());
    shmdt(addr_);
    addr_ = nullptr;
    capacity_ = 0;
  }

  const XcbConnection& c_;
  bool use_shm_ = false;
  xcb_shm_seg_t seg_ = 0;
  void* addr_ = nullptr;
  size_t capacity_ = 0;
};

class X11Frame : public recorder::CapturedFrame {
 public:
  X11Frame(Grabber& g, xcb_drawable_t d, int32_t x, int32_t y, uint32_t w, uint32_t h, std::chrono::nanoseconds t)
      : g_(g), d_(d), x_(x), y_(y), w_(w), h_(h), t_(t) {}
  std::optional<std::chrono::nanoseconds> capture_time() const override { return t_; }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  Status read(const FrameRegion& r, uint8_t* out) override {
    if (r.x + r.width > w_ || r.y + r.height > h_) return err("区域超出画面");
    return g_.read(d_, x_, y_, r, out);
  }

 private:
  Grabber& g_;
  xcb_drawable_t d_;
  int32_t x_, y_;
  uint32_t w_, h_;
  std::chrono::nanoseconds t_;
};

// A window's frame, redirected off-screen; its pixmap is named again after a resize.
class WindowSource {
 public:
  WindowSource(const XcbConnection& c, xcb_window_t client) : c_(c), client_(client) {}
  ~WindowSource() { release(); }
  WindowSource(const WindowSource&) = delete;
  WindowSource& operator=(const WindowSource&) = delete;

  Status attach() {
    auto frame = frame_of(c_, client_);
    if (!frame) return err("窗口已不存在");
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), *frame), nullptr));
    if (!g) return err("窗口已不存在");
    if (auto f = check_bgrx_format(c_, g->depth); !f) return f;
    if (xcb_generic_error_t* e = xcb_request_check(
            c_.get(), xcb_composite_redirect_window_checked(c_.get(), *frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
      std::string text = x_error_text(e);
      std::free(e);
      return err("无法重定向窗口: " + text);
    }
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_.get(), client_, XCB_CW_EVENT_MASK, &mask);
    if (*frame != client_) xcb_change_window_attributes(c_.get(), *frame, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_.get());
    frame_ = *frame;
    return {};
  }

  // The pixmap and its size for the next grab; none when the window cannot be read now
  // (unmapped). `gone` is set when the window no longer exists.
  std::optional<xcb_pixmap_t> prepare(uint32_t& w, uint32_t& h, bool& gone) {
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), frame_), nullptr));
    if (!g) {
      // The frame went away: the client may have been re-framed or destroyed.
      free_pixmap();
      XcbReply<xcb_get_window_attributes_reply_t> a(
          xcb_get_window_attributes_reply(c_.get(), xcb_get_window_attributes(c_.get(), client_), nullptr));
      if (!a) {
        gone = true;
        return std::nullopt;
      }
      if (!attach()) return std::nullopt;
      return std::nullopt;
    }
    uint32_t nw = g->width + 2u * g->border_width, nh = g->height + 2u * g->border_width;
    if (pixmap_ && (nw != w_ || nh != h_)) free_pixmap();
    if (!pixmap_) {
      xcb_pixmap_t p = xcb_generate_id(c_.get());
      if (xcb_generic_error_t* e =
              xcb_request_check(c_.get(), xcb_composite_name_window_pixmap_checked(c_.get(), frame_, p))) {
        std::free(e);  // unmapped windows have no pixmap
        return std::nullopt;
      }
      pixmap_ = p;
      w_ = nw;
      h_ = nh;
    }
    w = w_;
    h = h_;
    return pixmap_;
  }

  xcb_window_t client() const { return client_; }
  xcb_window_t frame() const { return frame_; }

 private:
  void free_pixmap() {
    if (pixmap_) xcb_free_pixmap(c_.get(), pixmap_);
    pixmap_ = 0;
  }
  void release() {
    free_pixmap();
    if (frame_) xcb_composite_unredirect_window(c_.get(), frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c_.get());
  }
  const XcbConnection& c_;
  xcb_window_t client_;
  xcb_window_t frame_ = 0;
  xcb_pixmap_t pixmap_ = 0;
  uint32_t w_ = 0, h_ = 0;
};

struct ThreadState {
  std::atomic<bool> halt{false};
  std::unique_ptr<recorder::FrameConsumer> consumer;  // kept until the thread is collected
};

// Sleeps towards the next grab in slices short enough for the halt flag to be seen in time.
void sleep_towards(MonoClock::time_point due) {
  auto now = MonoClock::now();
  if (now < due) std::this_thread::sleep_for(std::min<MonoClock::duration>(due - now, 100ms));
}

Status run_capture(ThreadState& state, CaptureTarget target, uint32_t fps, recorder::ConsumerFactory make_consumer,
                   std::promise<Status>& ready) {
  auto fail_setup = [&](std::string text) -> Status {
    ready.set_value(err(text));
    return err(text);
  };
  auto conn = XcbConnection::open();
  if (!conn) return fail_setup(conn.error());
  const XcbConnection& c = *conn;
  if (auto f = check_bgrx_format(c, c.screen()->root_depth); !f) return fail_setup(f.error());
  Grabber grabber(c);

  std::optional<WindowSource> window;
  bool watch_monitors = false;
  uint8_t randr_event_base = 0;
  if (target.kind == CaptureTarget::Kind::Window) {
    const auto* ext = xcb_get_extension_data(c.get(), &xcb_composite_id);
    if (!ext || !ext->present) return fail_setup("X 服务器没有 Composite 扩展");
    XcbReply<xcb_composite_query_version_reply_t> v(
        xcb_composite_query_version_reply(c.get(), xcb_composite_query_version(c.get(), 0, 4), nullptr));
    if (!v || (v->major_version == 0 && v->minor_version < 2)) return fail_setup("Composite 扩展版本过低");
    window.emplace(c, static_cast<xcb_window_t>(target.id));
    if (auto a = window->attach(); !a) return fail_setup(a.error());
  } else {
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), c.root()), nullptr));
    if (!g) return fail_setup("无法读取根窗口的几何尺寸");
    const auto& r = target.rect;
    if (r.x < 0 || r.y < 0 || int64_t{r.x} + r.width > g->width || int64_t{r.y} + r.height > g->height)
      return fail_setup("显示器超出根窗口范围");
    const auto* ext = xcb_get_extension_data(c.get(), &xcb_randr_id);
    if (ext && ext->present) {
      randr_event_base = ext->first_event;
      xcb_randr_select_input(c.get(), c.root(),
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
      xcb_flush(c.get());
      watch_monitors = true;
    }
  }

  auto consumer = make_consumer();
  ready.set_value(Status{});

  const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max<uint32_t>(fps, 1));
  auto due = MonoClock::now();
  Status result;
  while (!state.halt.load()) {
    bool closed = false, recheck = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c.get())) {
      uint8_t type = ev->response_type & 0x7f;
      if (type == XCB_DESTROY_NOTIFY && window) {
        auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
        if (d->window == window->client()) closed = true;
      } else if (watch_monitors && type >= randr_event_base && type <= randr_event_base + 1) {
        recheck = true;
      }
      std::free(ev);
    }
    if (c.broken()) {
      result = err("与 X 显示服务器的连接已断开");
      break;
    }
    if (closed) break;  // the window was destroyed: the capture ends by itself
    if (recheck) {
      auto monitors = query_monitors(c);
      if (monitors && !windows::find_monitor(*monitors, target.id)) break;  // the monitor went away
    }
    auto now = MonoClock::now();
    if (now < due) {
      sleep_towards(due);
      continue;
    }
    due += period;
    if (due <= now) due = now + period;

    Status handled;
    if (window) {
      uint32_t w = 0, h = 0;
      bool gone = false;
      auto pixmap = window->prepare(w, h, gone);
      if (gone) break;
      if (!pixmap) continue;
      X11Frame frame(grabber, *pixmap, 0, 0, w, h, now.time_since_epoch());
      handled = consumer->handle(frame);
    } else {
      X11Frame frame(grabber, c.root(), target.rect.x, target.rect.y, target.rect.width, target.rect.height,
                     now.time_since_epoch());
      handled = consumer->handle(frame);
    }
    if (!handled) {
      result = handled;
      break;
    }
  }
  window.reset();
  state.consumer = std::move(consumer);
  return result;
}

class X11CaptureThread : public recorder::CaptureThread {
 public:
  X11CaptureThread(std::shared_ptr<ThreadState> state, JoinHandle<Status> handle)
      : state_(std::move(state)), handle_(std::move(handle)) {}
  ~X11CaptureThread() override {
    if (handle_.joinable()) {
      state_->halt = true;
      (void)handle_.join();
    }
  }
  void request_halt() override { state_->halt = true; }
  bool finished() const override { return !handle_.joinable() || handle_.finished(); }
  Status join() override {
    if (!handle_.joinable()) return err("捕获线程已被回收");
    auto r = handle_.join();
    if (!r) return std::move(r).take_error();
    return *r;
  }

 private:
  std::shared_ptr<ThreadState> state_;
  JoinHandle<Status> handle_;
};

}  // namespace

bool X11CaptureBackend::is_capture_supported() {
  auto c = XcbConnection::open();
  return c && check_bgrx_format(*c, c->screen()->root_depth).ok();
}

Result<std::vector<windows::MonitorInfo>> X11CaptureBackend::list_monitors() {
  auto c = XcbConnection::open();
  if (!c) return std::move(c).take_error();
  return query_monitors(*c);
}

std::optional<windows::ScreenPoint> X11CaptureBackend::cursor_position() {
  auto c = XcbConnection::open();
  if (!c) return std::nullopt;
  return query_pointer(*c);
}

Result<std::vector<recorder::WindowCandidate>> X11CaptureBackend::list_windows() {
  auto c = XcbConnection::open();
  if (!c) return std::move(c).take_error();
  return query_windows(*c);
}

std::optional<recorder::WindowCandidate> X11CaptureBackend::describe_window(int64_t id) {
  if (id <= 0 || id > int64_t{UINT32_MAX}) return std::nullopt;
  auto c = XcbConnection::open();
  if (!c) return std::nullopt;
  return query_window(*c, static_cast<xcb_window_t>(id));
}

Result<std::unique_ptr<recorder::CaptureThread>> X11CaptureBackend::start_capture(
    const recorder::CaptureTarget& target, uint32_t fps, recorder::ConsumerFactory make_consumer) {
  auto state = std::make_shared<ThreadState>();
  auto ready = std::make_shared<std::promise<Status>>();
  auto ready_future = ready->get_future();
  auto handle = spawn_named("brivel-capture", [state, ready, target, fps, make = std::move(make_consumer)]() mutable {
    return run_capture(*state, target, fps, std::move(make), *ready);
  });
  if (!handle) return std::move(handle).take_error();
  // Waits for the set-up; a body that escapes with an exception breaks the promise.
  Status setup;
  try {
    setup = ready_future.get();
  } catch (const std::future_error&) {
    setup = err(kThreadEndedAbnormally);
  }
  if (!setup) {
    (void)handle->join();
    return std::move(setup).take_error();
  }
  return std::unique_ptr<recorder::CaptureThread>(std::make_unique<X11CaptureThread>(state, std::move(*handle)));
}

}  // namespace brivel::x11
