/*
 * Runs one capture from setup to end on its own X connection, and answers short queries about
 * monitors, windows and the pointer, each on a connection opened for that call. start_capture
 * hands run_capture to a thread; it checks the target, reports the outcome of the setup, then
 * loops: drain events, see whether the target still exists, wait until the next frame is due,
 * grab, pass the frame to the consumer. Window targets go through WindowSource, which must attach
 * before prepare; displays and areas are read from the root, with CaptureExclusion when it
 * started.
 */
#include "platform/x11/x11_capture.h"

#include <xcb/composite.h>
#include <xcb/randr.h>

#include <cstring>
#include <thread>

#include "log/log.h"
#include "platform/x11/capture_exclusion.h"
#include "platform/x11/frame_grabber.h"
#include "platform/x11/root_probe.h"
#include "platform/x11/window_pixmap.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_windows.h"
#include "recorder/capture/joined_capture_thread.h"

namespace brivel::x11 {
namespace {

using namespace std::chrono_literals;
using recorder::CaptureTarget;
using recorder::MonoClock;
using recorder::FrameRegion;

// A window's frame, redirected off-screen; its pixmap is named again after a resize.
class WindowSource {
 public:
  WindowSource(const XcbConnection& c, xcb_window_t client) : c_(c), client_(client) {}
  ~WindowSource() { release(); }
  WindowSource(const WindowSource&) = delete;
  WindowSource& operator=(const WindowSource&) = delete;

  // Finds the client's current frame, redirects it and selects events; prepare calls it again when
  // that frame has vanished. The format is checked before the redirect, so a refused depth leaves
  // nothing to undo.
  Status attach() {
    auto frame = frame_of(c_, client_);
    if (!frame) return err("窗口已不存在");
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), *frame), nullptr));
    if (!g) return err("窗口已不存在");
    if (auto f = check_bgrx_format(c_, g->depth); !f) return f;
    // Automatic redirection leaves the server painting the window on the screen as before, while
    // its pixels are also kept in a pixmap.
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
    // A WindowPixmap is bound to one window, so a new frame needs a new one.
    if (frame_ != *frame) pixmap_.reset();
    frame_ = *frame;
    return {};
  }

  // The pixmap and its size for the next grab; none when the window cannot be read now
  // (unmapped). `gone` is set when the window no longer exists.
  std::optional<xcb_pixmap_t> prepare(uint32_t& w, uint32_t& h, bool& gone) {
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), frame_), nullptr));
    if (!g) {
      // The frame went away: the client may have been re-framed or destroyed.
      pixmap_.reset();
      XcbReply<xcb_get_window_attributes_reply_t> a(
          xcb_get_window_attributes_reply(c_.get(), xcb_get_window_attributes(c_.get(), client_), nullptr));
      if (!a) {
        gone = true;
        return std::nullopt;
      }
      // Either way this frame is skipped: after a successful attach the next prepare reads the new
      // frame's size, after a failed one it tries again.
      if (!attach()) return std::nullopt;
      return std::nullopt;
    }
    // The border is part of the pixmap too: 800 wide with a border of 2 gives 804.
    w = g->width + 2u * g->border_width;
    h = g->height + 2u * g->border_width;
    if (!pixmap_) pixmap_.emplace(c_, frame_);
    return pixmap_->get(w, h);
  }

  xcb_window_t client() const { return client_; }
  xcb_window_t frame() const { return frame_; }

 private:
  void release() {
    pixmap_.reset();
    if (frame_) xcb_composite_unredirect_window(c_.get(), frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c_.get());
  }
  const XcbConnection& c_;
  xcb_window_t client_;
  xcb_window_t frame_ = 0;
  std::optional<WindowPixmap> pixmap_;
};

// Sleeps towards the next grab in slices short enough for the halt flag to be seen in time.
void sleep_towards(MonoClock::time_point due) {
  auto now = MonoClock::now();
  if (now < due) std::this_thread::sleep_for(std::min<MonoClock::duration>(due - now, 100ms));
}

// Setup failures go out through report; what goes wrong after success was reported is the returned
// status, and a target that goes away ends the loop without an error. The connection is declared
// before window and exclusion, so on an early return it is destroyed after them.
Status run_capture(recorder::CaptureThreadState& state, recorder::SetupReport& report, CaptureTarget target,
                   uint32_t fps, const recorder::ConsumerFactory& make_consumer,
                   std::shared_ptr<const ExcludedWindows> excluded) {
  auto fail_setup = [&](std::string text) -> Status { return report(err(std::move(text))); };
  auto conn = XcbConnection::open();
  if (!conn) return fail_setup(conn.error());
  const XcbConnection& c = *conn;
  if (auto f = check_bgrx_format(c, c.screen()->root_depth); !f) return fail_setup(f.error());
  FrameGrabber grabber(c);

  std::optional<WindowSource> window;
  // Guards the event test below: without RandR the base stays 0, and an X error, whose type is 0,
  // would look like a monitor change.
  bool watch_monitors = false;
  uint8_t randr_event_base = 0;
  if (target.kind == CaptureTarget::Kind::Window) {
    if (auto composite = check_composite(c); !composite) return fail_setup(composite.error());
    window.emplace(c, static_cast<xcb_window_t>(target.id));
    if (auto a = window->attach(); !a) return fail_setup(a.error());
  } else {
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), c.root()), nullptr));
    if (!g) return fail_setup("无法读取根窗口的几何尺寸");
    const auto& r = target.rect;
    if (r.x < 0 || r.y < 0 || int64_t{r.x} + r.width > g->width || int64_t{r.y} + r.height > g->height)
      return fail_setup("显示器超出根窗口范围");
    if (auto probe = probe_root_grab(c, grabber, r); !probe) return fail_setup(probe.error());
    const auto* ext = xcb_get_extension_data(c.get(), &xcb_randr_id);
    if (ext && ext->present) {
      randr_event_base = ext->first_event;
      xcb_randr_select_input(c.get(), c.root(),
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
      // Polling for events does not send buffered requests, so the selection is flushed here.
      xcb_flush(c.get());
      watch_monitors = true;
    }
  }

  bool closed = false, recheck = false;
  std::optional<CaptureExclusion> exclusion;
  auto on_event = [&](const xcb_generic_event_t* ev) {
    uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_DESTROY_NOTIFY && window) {
      auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(ev);
      if (d->window == window->client()) closed = true;
    } else if (watch_monitors && type >= randr_event_base && type <= randr_event_base + 1) {
      recheck = true;
    }
    if (exclusion) exclusion->note_event(ev);
  };
  if (!window && excluded && !excluded->windows().empty()) {
    // The callback hands over events already read from the socket through the same on_event, so a
    // monitor change among them still sets recheck.
    exclusion.emplace(c, grabber, excluded, [&] {
      while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c.get())) {
        on_event(ev);
        std::free(ev);
      }
    });
    if (auto started = exclusion->start(); !started) {
      // Frames are still recorded, with our windows in them.
      LOG_WARN("brivel_lib::recorder::x11", "无法将窗口排除在画面之外: " + started.error());
      exclusion.reset();
    }
  }

  auto consumer = make_consumer();
  (void)report(Status{});

  // 30 fps gives 33,333,333 ns; 0 counts as 1, which avoids a division by zero.
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max<uint32_t>(fps, 1));
  auto due = MonoClock::now();
  auto next_monitor_check = due + 500ms;
  Status result;
  while (!state.halt.load()) {
    // Draining comes first: it sets closed and recheck, and reading the socket can reveal a lost
    // connection to the test below.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c.get())) {
      on_event(ev);
      std::free(ev);
    }
    if (c.broken()) {
      result = err("与 X 显示服务器的连接已断开");
      break;
    }
    if (closed) break;  // the window was destroyed: the capture ends by itself
    auto now = MonoClock::now();
    // A removed RandR monitor sends no event, so displays are also looked at twice a second.
    if (target.kind == CaptureTarget::Kind::Display && (recheck || now >= next_monitor_check)) {
      next_monitor_check = now + 500ms;
      recheck = false;
      // A failed query keeps the last rectangle and is tried again in half a second.
      if (auto monitors = query_monitors(c)) {
        const auto* m = windows::find_monitor(*monitors, target.id);
        if (!m) break;  // the monitor went away: the capture ends by itself
        // A new mode: frames of the new size follow (the handler keeps to the first size).
        target.rect = m->rect;
      }
    }
    if (now < due) {
      sleep_towards(due);
      continue;
    }
    // Keeps an even pace, but drops missed frames instead of catching up: with a period of 100 ms,
    // due at 0 and now at 250, due becomes 100, then 350.
    due += period;
    if (due <= now) due = now + period;

    Status handled;
    if (window) {
      uint32_t w = 0, h = 0;
      bool gone = false;
      auto pixmap = window->prepare(w, h, gone);
      if (gone) break;
      // due has already moved on, so an unmapped window is tried once a period rather than in a
      // tight loop.
      if (!pixmap) continue;
      X11Frame frame(grabber, *pixmap, 0, 0, w, h, now.time_since_epoch());
      handled = consumer->handle(frame);
    } else {
      X11Frame frame(grabber, c.root(), target.rect.x, target.rect.y, target.rect.width, target.rect.height,
                     now.time_since_epoch(), exclusion ? &*exclusion : nullptr);
      handled = consumer->handle(frame);
    }
    if (!handled) {
      result = handled;
      break;
    }
  }
  window.reset();
  exclusion.reset();
  // Every break from the loop, errors included, comes through here, so state receives the consumer
  // that was made after setup.
  state.consumer = std::move(consumer);
  return result;
}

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
  // Checked before the narrowing cast: 4294967297 would otherwise become window 1.
  if (id <= 0 || id > int64_t{UINT32_MAX}) return std::nullopt;
  auto c = XcbConnection::open();
  if (!c) return std::nullopt;
  return query_window(*c, static_cast<xcb_window_t>(id));
}

Result<std::unique_ptr<recorder::CaptureThread>> X11CaptureBackend::start_capture(
    const recorder::CaptureTarget& target, uint32_t fps, recorder::ConsumerFactory make_consumer) {
  // The lambda holds copies, and excluded_ is a shared pointer, so the thread does not depend on
  // the caller's arguments or on this backend staying alive.
  return recorder::start_joined_capture_thread(
      [target, fps, make = std::move(make_consumer), excluded = excluded_](recorder::CaptureThreadState& state,
                                                                          recorder::SetupReport& report) {
        return run_capture(state, report, target, fps, make, excluded);
      });
}

}  // namespace brivel::x11
