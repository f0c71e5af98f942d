#pragma once
// Turns a source id ("display:{id}" / "window:{id}") into a running capture and waits for its
// first frame, so the recorder knows the real frame size before it starts the encoder.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/capture/capture_backend.h"
#include "recorder/capture/capture_source.h"
#include "recorder/capture/frame_handler.h"
#include "recorder/cursor/cursor_track.h"

namespace brivel::recorder {

struct ParsedSourceId {
  CaptureSourceKind kind = CaptureSourceKind::Display;
  int64_t handle = 0;
};

// "display:" or "window:" then a decimal signed 64-bit number with an optional sign.
std::optional<ParsedSourceId> parse_source_id(std::string_view id);
// 0 → 1, above 120 → 120.
uint32_t clamp_capture_fps(uint32_t requested);
// Where a crop lands on the virtual screen (the display's size first raised to at least 4).
CaptureRect place_crop(const PhysicalRect& monitor, const CropRect& crop);

struct CaptureControl;

// Ends a capture once: raises the halt flag and joins the capture thread, logging a failure
// as "停止屏幕捕获失败: {}". Dropped uncalled, it still stops and joins the thread, so a
// recording start that fails after the capture opened never leaves a capture running.
class CaptureStop {
 public:
  CaptureStop() = default;
  explicit CaptureStop(std::unique_ptr<CaptureControl> control);
  CaptureStop(CaptureStop&&) noexcept;
  CaptureStop& operator=(CaptureStop&&) noexcept;
  ~CaptureStop();
  void operator()();
  bool pending() const { return control_ != nullptr; }

 private:
  std::unique_ptr<CaptureControl> control_;
};

struct CaptureSession {
  QueueReceiver<FrameMessage> frames;
  MonoClock::time_point handler_created;
  std::shared_ptr<std::atomic<uint64_t>> dropped_frames;
  CaptureRect capture_rect;
  double scale_factor = 1.0;
  CaptureStop stop;
  uint64_t first_frame_size = 0;  // width | height << 32
  uint32_t fps = 30;
  // The handler's buffer pool. The encoder thread hands each written frame's buffer back with
  // recycle_frame_buffer: a fresh 33 MB buffer per 4K frame costs page faults that stall the
  // capture (see bench/capture_frame.cpp); the pool's limits (10 buffers, 64 MiB) still hold.
  std::shared_ptr<BufferPool> buffer_pool;
};

struct CaptureOptions {
  std::string source_id;
  std::optional<CropRect> crop;
  uint32_t fps = 30;
  std::chrono::milliseconds first_frame_timeout{5000};
  // Called with the rectangle to record once the source is known, before the capture starts
  // (the recorder starts its encoder there); an error ends the open with it.
  std::function<Status(const CaptureRect&)> before_start = nullptr;
};

inline constexpr const char* kNoFirstFrame = "捕获会话没有产生任何画面";

inline constexpr const char* kCaptureStartFailed = "启动屏幕捕获失败: ";

// Before a recording starts, outside the recorder's lock: a display (or area) source lets the
// layer ask the desktop what to share. Its failure reads as a failed capture start. Other
// sources, and ids that do not parse (the start refuses them), ask nothing.
Status prepare_capture(CaptureBackend& backend, std::string_view source_id);

// Blocks until the first frame has arrived (at most first_frame_timeout) or a failure.
Result<CaptureSession> open_capture_session(CaptureBackend& backend, const CaptureOptions& options);

// The body of CaptureStop, on the control it owns.
void stop_capture_session(CaptureControl& control);

}  // namespace brivel::recorder
