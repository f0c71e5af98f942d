#pragma once
// The cursor sampler as the recorder start sees it: something started with the capture
// rectangle, the scale factor and the clock, stopped by its own flag and joined by the stop
// step. Until the real sampler exists the start is given `no_op_cursor_sampler`.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "recorder/capture_session.h"
#include "recorder/recording_clock.h"
#include "util/named_thread.h"
#include "util/result.h"

namespace brivel::recorder {

struct CursorSamplerHandle {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<JoinHandle<void>> thread;  // none for the no-op sampler

  // Raises the flag and waits for the thread (when there is one).
  void stop_and_join() {
    stop->store(true);
    if (thread && thread->joinable()) (void)thread->join();
    thread.reset();
  }
};

// Fails with the text "启动光标采样线程失败" (and why) when its thread cannot start.
using CursorSamplerStart =
    std::function<Result<CursorSamplerHandle>(const CaptureRect& rect, double scale_factor, SharedClock clock)>;

// Samples nothing: the recording gets an empty cursor track.
inline CursorSamplerStart no_op_cursor_sampler() {
  return [](const CaptureRect&, double, SharedClock) -> Result<CursorSamplerHandle> { return CursorSamplerHandle{}; };
}

}  // namespace brivel::recorder
