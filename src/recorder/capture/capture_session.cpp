/*
 * Opens a capture in stages: the source id is parsed, matched to a monitor or window rectangle,
 * offered to the caller's before_start hook, and only then handed to the backend, which starts the
 * thread. Two bounded queues link that thread to the caller, one for frames and one for the single
 * first-frame notice; their sending ends go into a FrameHandler built on the capture thread.
 * open_capture_session waits on the notice and returns the session only once it has arrived. From
 * the moment the thread exists a CaptureStop owns it, so a later failure still halts and joins it.
 */
#include "recorder/capture/capture_session.h"

#include <algorithm>
#include <charconv>

#include "log/log.h"

namespace brivel::recorder {
namespace {

constexpr const char* kModule = "brivel_lib::recorder::wgc";

}  // namespace

// Defined here because the header only forward-declares it: CaptureStop's destructor and moves
// live in this file, where the type is complete and unique_ptr can delete it.
struct CaptureControl {
  std::unique_ptr<CaptureThread> thread;
};

std::optional<ParsedSourceId> parse_source_id(std::string_view id) {
  // Splits at the first colon, so "window:1:2" leaves "1:2" as the number, which the end check
  // below refuses.
  auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view prefix = id.substr(0, colon), number = id.substr(colon + 1);
  ParsedSourceId out;
  if (prefix == "display") out.kind = CaptureSourceKind::Display;
  else if (prefix == "window") out.kind = CaptureSourceKind::Window;
  else return std::nullopt;
  // One optional sign: from_chars takes a '-' itself but no '+'.
  bool plus = !number.empty() && number.front() == '+';
  if (plus) number.remove_prefix(1);
  // After a '+' is removed no second sign may follow. Without this test "+-5" would shrink to
  // "-5", which from_chars accepts.
  if (number.empty() || number.front() == '+' || (plus && number.front() == '-')) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Refuses trailing text ("12abc" stops at 'a') and numbers outside 64 bits, which from_chars
  // reports through ec.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  out.handle = value;
  return out;
}

uint32_t clamp_capture_fps(uint32_t requested) { return requested == 0 ? 1 : std::min<uint32_t>(requested, 120); }

CaptureRect place_crop(const PhysicalRect& monitor, const CropRect& crop) {
  // clamp_crop subtracts 4 from the unsigned sizes, so smaller ones would wrap around. Example: a
  // 1920x1080 monitor at (1920, 0) with a crop of 800x600 at (100, 50) gives 800x600 at (2020,
  // 50).
  uint32_t w = std::max<uint32_t>(monitor.width, 4), h = std::max<uint32_t>(monitor.height, 4);
  CropRect c = clamp_crop(crop, w, h);
  return CaptureRect{static_cast<double>(monitor.x) + c.x, static_cast<double>(monitor.y) + c.y,
                     static_cast<double>(c.width), static_cast<double>(c.height)};
}

CaptureStop::CaptureStop(std::unique_ptr<CaptureControl> control) : control_(std::move(control)) {}
CaptureStop::CaptureStop(CaptureStop&&) noexcept = default;
CaptureStop& CaptureStop::operator=(CaptureStop&& o) noexcept {
  if (this != &o) {
    (*this)();
    control_ = std::move(o.control_);
  }
  return *this;
}
CaptureStop::~CaptureStop() { (*this)(); }

void CaptureStop::operator()() {
  if (!control_) return;
  // Taking the control out first makes the stop happen once: a second call, or the destructor
  // after an explicit call, finds control_ null and returns.
  auto control = std::move(control_);
  stop_capture_session(*control);
}

void stop_capture_session(CaptureControl& control) {
  Status result;
  if (!control.thread) {
    result = err("捕获线程已不存在");
  } else {
    // The halt must come before the join, which otherwise waits until the source goes away or the
    // consumer fails.
    control.thread->request_halt();
    result = control.thread->join();
  }
  control.thread.reset();  // releases the frame handler and with it the frame queue's sender
  // Only logged, since this also runs from a destructor, which has nobody to return an error to.
  if (!result) LOG_WARN(kModule, "停止屏幕捕获失败: " + result.error());
}

Status prepare_capture(CaptureBackend& backend, std::string_view source_id) {
  auto parsed = parse_source_id(source_id);
  if (!parsed || parsed->kind != CaptureSourceKind::Display) return {};
  if (Status prepared = backend.prepare_display_capture(); !prepared) return err(kCaptureStartFailed + prepared.error());
  return {};
}

Result<CaptureSession> open_capture_session(CaptureBackend& backend, const CaptureOptions& options) {
  if (!backend.is_capture_supported()) return Error::unsupported(kCaptureUnsupported);
  const uint32_t fps = clamp_capture_fps(options.fps);

  auto parsed = parse_source_id(options.source_id);
  if (!parsed) return Error::invalid_source(options.source_id);

  // Not checked yet: a display source cannot go on without the monitor list, while a window source
  // only loses its scale factor and keeps 1.0.
  auto monitors = backend.list_monitors();
  CaptureTarget target;
  target.id = parsed->handle;
  std::optional<CropRect> crop;
  CaptureRect rect;
  double scale = 1.0;
  if (parsed->kind == CaptureSourceKind::Display) {
    if (!monitors) return err("A Windows API call failed: " + monitors.error());
    const auto* m = windows::find_monitor(*monitors, parsed->handle);
    if (!m) return Error::invalid_source(options.source_id);
    target.kind = CaptureTarget::Kind::Display;
    target.rect = m->rect;
    crop = options.crop;
    // The session reports the rectangle in virtual-screen coordinates, while the crop given to the
    // handler stays relative to the display's corner.
    rect = crop ? place_crop(m->rect, *crop)
                : CaptureRect{static_cast<double>(m->rect.x), static_cast<double>(m->rect.y),
                              static_cast<double>(m->rect.width), static_cast<double>(m->rect.height)};
    if (m->scale > 0) scale = m->scale;
  } else {
    auto w = backend.describe_window(parsed->handle);
    if (!w || !window_is_collectable(*w)) return Error::invalid_source(options.source_id);
    if (!w->outer) return err("无法获取窗口边界: A Windows API call failed: 无法读取窗口几何");
    target.kind = CaptureTarget::Kind::Window;
    target.rect = *w->outer;
    rect = CaptureRect{static_cast<double>(w->outer->x), static_cast<double>(w->outer->y),
                       static_cast<double>(std::max<uint32_t>(w->outer->width, 1)),
                       static_cast<double>(std::max<uint32_t>(w->outer->height, 1))};
    if (monitors) {
      if (auto i = windows::monitor_for_rect(*monitors, *w->outer); i && (*monitors)[*i].scale > 0)
        scale = (*monitors)[*i].scale;
    }
  }

  // No queue or thread exists yet, so an error from the hook leaves nothing to stop here.
  if (options.before_start) BRIVEL_TRY(options.before_start(rect));

  auto frames = make_bounded_queue<FrameMessage>(8);
  auto first = make_bounded_queue<FirstFrameInfo>(1);
  auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
  auto pool = std::make_shared<BufferPool>();

  CaptureHandlerFlags flags;
  flags.frame_tx = std::move(frames.sender);
  flags.first_frame_tx = std::move(first.sender);
  flags.dropped_frames = dropped;
  flags.buffer_pool = pool;
  flags.crop = crop;
  flags.fps = fps;
  // The factory runs on the capture thread; the flags move into the handler there.
  auto shared_flags = std::make_shared<CaptureHandlerFlags>(std::move(flags));
  ConsumerFactory make_consumer = [shared_flags]() -> std::unique_ptr<FrameConsumer> {
    return std::make_unique<FrameHandler>(std::move(*shared_flags));
  };

  auto started = backend.start_capture(target, fps, std::move(make_consumer));
  // Drops this function's own hold on the flags, so it does not keep unused queue senders open
  // while waiting on the receiver.
  shared_flags.reset();
  if (!started) return err(kCaptureStartFailed + started.error());

  auto control = std::make_unique<CaptureControl>();
  control->thread = std::move(*started);
  // Taken before the control moves into stop; it stays valid while stop holds the thread, which
  // covers the wait loop.
  CaptureThread* thread = control->thread.get();
  CaptureStop stop(std::move(control));

  // The first frame, within the time limit; a capture thread that ended gives up at once.
  auto deadline = MonoClock::now() + options.first_frame_timeout;
  std::optional<FirstFrameInfo> info;
  for (;;) {
    auto now = MonoClock::now();
    if (now >= deadline) break;
    // Waits in slices of at most 50 ms so that finished() is checked between them; with 20 ms left
    // the slice is 20 ms.
    auto slice = std::min<MonoClock::duration>(deadline - now, std::chrono::milliseconds(50));
    auto got = first.receiver.recv_for(slice);
    if (got.status == RecvStatus::Item) {
      info = std::move(got.item);
      break;
    }
    if (got.status == RecvStatus::Closed) break;
    if (thread->finished()) {
      // A frame may have arrived just before the thread ended.
      auto last = first.receiver.try_recv();
      if (last.status == RecvStatus::Item) info = std::move(last.item);
      break;
    }
  }
  if (!info) {
    stop();  // not left running
    return err(kNoFirstFrame);
  }

  CaptureSession session;
  session.frames = std::move(frames.receiver);
  session.handler_created = info->handler_created;
  session.dropped_frames = dropped;
  session.capture_rect = rect;
  session.scale_factor = scale;
  // Hands over the duty to stop the thread: from here the session's CaptureStop ends the capture,
  // and the local one is empty.
  session.stop = std::move(stop);
  session.first_frame_size = info->size;
  session.fps = fps;
  session.buffer_pool = pool;
  return session;
}

}  // namespace brivel::recorder
