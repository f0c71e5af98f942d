/*
 * Receives a screen-cast stream and passes its frames to a consumer, all on one capture thread.
 * start_pipewire_capture() starts the thread, and run_stream() connects, waits until the stream
 * flows, reports the set-up result and then turns the loop until a halt, the stream's end or a
 * consumer error. The callbacks run inside Loop::iterate() and talk to run_stream() only through
 * the StreamContext, so that needs no lock. The fd and the on_end call pass to run_stream() once
 * the thread runs; before that they stay with start_pipewire_capture().
 */
#include "platform/pipewire/pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "log/log.h"
#include "recorder/capture/joined_capture_thread.h"

namespace brivel::pipewire {
namespace {

using recorder::FrameRegion;
using recorder::MonoClock;

constexpr const char* kModule = "brivel_lib::recorder::pipewire";
// The time-out message in run_stream() spells out these 5 seconds, so the two change together.
constexpr int kSetupTimeoutMs = 5000;
constexpr int kIterateMs = 50;  // the halt flag is seen within this
constexpr uint32_t kCursorBitmapSide = 64;

// pw_init() has to come before other PipeWire calls; call_once makes a second capture thread wait
// until the first has finished it.
void init_pipewire_once() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// One mapped buffer of the stream, read only when the handler asks.
class StreamFrame final : public recorder::CapturedFrame {
 public:
  // `base` points into a mapped buffer that still belongs to the stream. The frame is valid only
  // until on_process() queues that buffer again, so a consumer has to copy what it wants within
  // handle().
  StreamFrame(const uint8_t* base, uint32_t stride, uint32_t w, uint32_t h, std::chrono::nanoseconds t,
              recorder::FrameSize desktop)
      : base_(base), stride_(stride), w_(w), h_(h), t_(t), desktop_(desktop) {}
  std::optional<std::chrono::nanoseconds> capture_time() const override { return t_; }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  // A scaled output streams its physical pixels; areas are chosen in the desktop's.
  std::optional<recorder::FrameSize> desktop_size() const override { return desktop_; }
  Status read(const FrameRegion& r, uint8_t* out) override {
    // Added in 64 bits, since x = 4294967295 with width 2 would wrap to 1 in 32 bits and pass.
    if (uint64_t{r.x} + r.width > w_ || uint64_t{r.y} + r.height > h_) return err("区域超出画面流的帧");
    const size_t row = size_t{r.width} * 4;
    // Rows are packed tightly in `out` but lie a stride apart in the source. With stride 7680, a
    // region at x 10, y 5 and width 100 starts at byte 5 * 7680 + 40 = 38440 and copies 400 bytes
    // per row.
    for (uint32_t y = 0; y < r.height; ++y)
      std::memcpy(out + y * row, base_ + size_t{r.y + y} * stride_ + size_t{r.x} * 4, row);
    return {};
  }

 private:
  const uint8_t* base_;
  uint32_t stride_, w_, h_;
  std::chrono::nanoseconds t_;
  recorder::FrameSize desktop_;
};

// Everything the PipeWire callbacks touch; lives on the capture thread's stack.
struct StreamContext {
  StreamTarget target;
  recorder::CaptureThreadState* state = nullptr;
  // Null during set-up and after the main loop; on_process() then still returns its buffers but
  // delivers nothing.
  recorder::FrameConsumer* consumer = nullptr;
  pw_stream* stream = nullptr;
  spa_video_info_raw format{};
  bool have_format = false;
  bool streaming = false;
  bool ended = false;  // the stream or the connection went away
  std::string failure;  // why it ended, when that was an error
  // The first failure sticks: no further frame is delivered and the main loop ends.
  Status consumer_result;
};

// `streaming` is set but never reset, so it means "has started", not "is flowing now". An
// unconnected stream ends without a failure text, which run_stream() treats as a normal end once
// streaming has begun.
void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* s = static_cast<StreamContext*>(data);
  if (state == PW_STREAM_STATE_STREAMING) s->streaming = true;
  if (state == PW_STREAM_STATE_ERROR) {
    s->ended = true;
    s->failure = std::string("画面流出错: ") + (error ? error : "未知错误");
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    s->ended = true;
  }
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto* s = static_cast<StreamContext*>(data);
  // A null param clears the format; it is ignored and the last known format stays.
  if (id != SPA_PARAM_Format || !param) return;
  uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  // Parsed into a local first, so a failed parse leaves the format in use untouched.
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  s->format = info;
  s->have_format = true;

  // Buffers in memory this process can map (no DMA-BUF: the frames are read on the CPU), with
  // the header and the cursor's metadata.
  uint8_t bytes[1024];
  // The pods built below live in `bytes`, so they must be handed over before this function
  // returns.
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
  const spa_pod* params[3];
  // The data types are a bit mask, one bit per type number, and the stream's producer picks among
  // the bits set.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  // Room for a 64×64 cursor image, 16384 bytes, on top of the two headers. The range below also
  // accepts the bare cursor header, which is enough here because only the position is read.
  const int cursor_size = static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                                           kCursorBitmapSide * kCursorBitmapSide * 4);
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(cursor_size, static_cast<int>(sizeof(spa_meta_cursor)), cursor_size)));
  pw_stream_update_params(s->stream, params, 3);
}

// Without valid cursor metadata the last position stays in place rather than being cleared.
void note_cursor(StreamContext& s, spa_buffer* buf) {
  if (!s.target.cursor || !s.have_format) return;
  auto* cursor = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
  if (!cursor || !spa_meta_cursor_is_valid(cursor)) return;
  // Stream pixels to desktop pixels (they differ on a scaled output).
  const auto& where = s.target.where;
  // A 3840 wide stream of a monitor 1920 wide at x 1920 gives sx = 0.5, so stream x 1000 becomes
  // 1920 + 500 = 2420. A zero size would divide by zero, hence the 1.0.
  const double sx = s.format.size.width ? static_cast<double>(where.width) / s.format.size.width : 1.0;
  const double sy = s.format.size.height ? static_cast<double>(where.height) / s.format.size.height : 1.0;
  s.target.cursor->set(where.x + static_cast<int32_t>(cursor->position.x * sx),
                       where.y + static_cast<int32_t>(cursor->position.y * sy));
}

void on_process(void* data) {
  auto* s = static_cast<StreamContext*>(data);
  // Only the newest picture counts; the cursor metadata of every buffer is read on the way.
  pw_buffer* newest = nullptr;
  // Each dequeued buffer must be queued again exactly once, or the stream runs out of buffers.
  // Those without a picture go back at once, an overtaken one when a newer arrives, and the newest
  // after the consumer is done.
  while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
    note_cursor(*s, b->buffer);
    const spa_data& d = b->buffer->datas[0];
    // An unmapped, empty or corrupted buffer must not displace a good picture found earlier in the
    // same round.
    const bool picture = d.data && d.chunk && d.chunk->size > 0 && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (!picture) {
      pw_stream_queue_buffer(s->stream, b);
      continue;
    }
    if (newest) pw_stream_queue_buffer(s->stream, newest);
    newest = b;
  }
  if (!newest) return;
  const spa_data& d = newest->buffer->datas[0];
  const uint32_t w = s->format.size.width, h = s->format.size.height;
  // Without a positive stride the rows are taken as tightly packed.
  const uint32_t stride = d.chunk->stride > 0 ? static_cast<uint32_t>(d.chunk->stride) : w * 4;
  // Clamped to the mapping; an offset at its very end then fails the size test below.
  const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
  // The last row needs only its pixels, not a whole stride: width 100, height 10 and stride 512
  // need 512 * 9 + 400 = 5008 bytes. Testing h > 0 first keeps h - 1 from wrapping, and the 64-bit
  // sum cannot overflow.
  if (s->have_format && s->consumer && s->consumer_result.ok() && w > 0 && h > 0 && stride >= w * 4 &&
      uint64_t{offset} + uint64_t{stride} * (h - 1) + uint64_t{w} * 4 <= d.maxsize) {
    // The capture time is the moment of processing on this process's monotonic clock, not a time
    // stamp from the stream.
    StreamFrame frame(static_cast<const uint8_t*>(d.data) + offset, stride, w, h, MonoClock::now().time_since_epoch(),
                      recorder::FrameSize{s->target.where.width, s->target.where.height});
    s->consumer_result = s->consumer->handle(frame);
  }
  pw_stream_queue_buffer(s->stream, newest);
}

// Other nodes come and go on the same remote; only the removal of the captured one ends the
// capture.
void on_global_remove(void* data, uint32_t id) {
  auto* s = static_cast<StreamContext*>(data);
  if (id == s->target.node) s->ended = true;
}

void on_core_error(void* data, uint32_t id, int, int res, const char* message) {
  auto* s = static_cast<StreamContext*>(data);
  // Errors on other objects are left alone; only one on the core itself ends the capture. A broken
  // pipe (-EPIPE) means the remote closed the connection and counts as an end without a failure
  // text.
  if (id != PW_ID_CORE) return;
  s->ended = true;
  if (res != -EPIPE) s->failure = std::string("PipeWire 出错: ") + (message ? message : spa_strerror(res));
}

// The RAII owners of the loop's objects, destroyed in reverse order.
struct Loop {
  pw_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  // PipeWire links these hooks into its listener lists by address, so a Loop must stay where it
  // was built.
  spa_hook core_hook{}, registry_hook{}, stream_hook{};
  // Members still null are skipped, so an early return from any set-up step releases just what was
  // made so far.
  ~Loop() {
    if (stream) pw_stream_destroy(stream);
    if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_loop_destroy(loop);
  }
  // Runs the loop's dispatch once, waiting at most `ms`.
  void iterate(int ms) {
    pw_loop_enter(loop);
    pw_loop_iterate(loop, ms);
    pw_loop_leave(loop);
  }
};

// Each path reports the set-up result once. What goes wrong after a successful report comes back
// only as the return value.
Status run_stream(recorder::CaptureThreadState& state, recorder::SetupReport& report, StreamTarget target,
                  const recorder::ConsumerFactory& make_consumer) {
  init_pipewire_once();
  StreamContext s;
  s.target = std::move(target);
  s.state = &state;
  // From here the local `fd` is the only handle: the early returns before pw_context_connect_fd()
  // close it themselves, the later ones must not.
  int fd = s.target.fd;
  s.target.fd = -1;
  // The cast's session ends with the capture, however it ends (after the loop is gone).
  struct EndCall {
    std::function<void()> f;
    ~EndCall() {
      if (f) f();
    }
  } end_call{s.target.on_end};

  // Declared after `s` and `end_call`, so it is destroyed before them and a callback during
  // teardown still finds its context.
  Loop l;
  l.loop = pw_loop_new(nullptr);
  if (!l.loop) {
    ::close(fd);
    return report(err("无法创建 PipeWire 循环"));
  }
  l.context = pw_context_new(l.loop, nullptr, 0);
  if (!l.context) {
    ::close(fd);
    return report(err("无法创建 PipeWire 上下文"));
  }
  l.core = pw_context_connect_fd(l.context, fd, nullptr, 0);  // takes the fd, also on failure
  if (!l.core) return report(err(std::string("无法连接 PipeWire: ") + std::strerror(errno)));
  // The listener keeps a pointer to this table, hence the static storage; the same goes for the
  // other two tables.
  static const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = on_core_error;
    return e;
  }();
  pw_core_add_listener(l.core, &l.core_hook, &core_events, &s);
  static const pw_registry_events registry_events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = on_global_remove;
    return e;
  }();
  l.registry = pw_core_get_registry(l.core, PW_VERSION_REGISTRY, 0);
  // The registry is optional: without it the stream's state changes and core errors still end the
  // capture.
  if (l.registry) pw_registry_add_listener(l.registry, &l.registry_hook, &registry_events, &s);

  l.stream = pw_stream_new(l.core, "brivel-screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!l.stream) return report(err("无法创建 PipeWire 画面流"));
  // Set before connecting, because the format and process callbacks use it.
  s.stream = l.stream;
  static const pw_stream_events stream_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state_changed;
    e.param_changed = on_param_changed;
    e.process = on_process;
    return e;
  }();
  pw_stream_add_listener(l.stream, &l.stream_hook, &stream_events, &s);

  // The formats this side accepts. In an enum choice the first value is the default and the
  // alternatives follow, which is why BGRx is listed twice and the count is 3. The minimum rate of
  // 0/1 admits streams with a variable frame rate.
  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
  spa_rectangle size_def = SPA_RECTANGLE(1920, 1080), size_min = SPA_RECTANGLE(1, 1),
                size_max = SPA_RECTANGLE(16384, 16384);
  spa_fraction rate_def = SPA_FRACTION(30, 1), rate_min = SPA_FRACTION(0, 1), rate_max = SPA_FRACTION(1000, 1);
  // The frame handler takes BGRA; BGRx is the same bytes with an unused fourth.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_def, &size_min, &size_max),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate_min, &rate_max)))};
  // Success means only that connecting has begun; the wait below sees whether it completes.
  // MAP_BUFFERS is what fills the data pointers on_process() reads.
  int connected = pw_stream_connect(l.stream, PW_DIRECTION_INPUT, s.target.node,
                                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                    params, 1);
  if (connected < 0) return report(err(std::string("无法连接画面流: ") + spa_strerror(connected)));

  // Set-up ends once frames can flow, so a stream that never comes says why at once.
  auto deadline = MonoClock::now() + std::chrono::milliseconds(kSetupTimeoutMs);
  while (!s.streaming && !s.ended && !state.halt.load() && MonoClock::now() < deadline) l.iterate(kIterateMs);
  // A stream that started and ended within the wait passes this test; the main loop is then
  // skipped and its failure returned at the end. A halt during set-up is reported as success, with
  // no consumer made.
  if (!s.streaming) {
    if (!s.failure.empty()) return report(err(s.failure));
    if (s.ended) return report(err("画面流在开始前就结束了"));
    if (!state.halt.load()) return report(err("画面流没有在 5 秒内开始"));
    return report(Status{});
  }

  // Made only now, so a failed set-up never creates a consumer.
  auto consumer = make_consumer();
  s.consumer = consumer.get();
  if (s.target.cursor) s.target.cursor->clear();
  (void)report(Status{});

  while (!state.halt.load() && !s.ended && s.consumer_result.ok()) l.iterate(kIterateMs);
  if (s.ended && !state.halt.load()) LOG_WARN(kModule, "屏幕共享已结束，录制保留到此为止的画面");
  // Cut off before the consumer moves into `state`, so no callback during teardown can deliver to
  // it.
  s.consumer = nullptr;
  if (s.target.cursor) s.target.cursor->clear();
  state.consumer = std::move(consumer);
  // A consumer error takes precedence over a stream failure; an end with neither returns success.
  if (!s.consumer_result) return s.consumer_result;
  if (!s.failure.empty()) return err(s.failure);
  return {};
}

}  // namespace

Result<std::unique_ptr<recorder::CaptureThread>> start_pipewire_capture(StreamTarget target,
                                                                        recorder::ConsumerFactory make_consumer) {
  // Copied before `target` is moved into the lambda, for the case where the thread never runs.
  const int fd = target.fd;
  auto on_end = target.on_end;
  // Tells the two kinds of failed start apart. If the lambda ran, run_stream() has already dealt
  // with the fd and on_end, and doing so again would close a descriptor twice.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto started = recorder::start_joined_capture_thread(
      [ran, target = std::move(target), make = std::move(make_consumer)](recorder::CaptureThreadState& state,
                                                                         recorder::SetupReport& report) {
        *ran = true;  // from here on the stream owns the fd and the session
        return run_stream(state, report, target, make);
      });
  if (!started && !*ran) {  // no thread: nothing took them
    ::close(fd);
    if (on_end) on_end();
  }
  return started;
}

}  // namespace brivel::pipewire
