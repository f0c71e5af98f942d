#pragma once
// How the recorder start starts the cursor sampler: with the capture rectangle, the scale
// factor and the clock. The app gives it the X11 pointer; tests may give it nothing.
#include <functional>

#include "recorder/capture/capture_session.h"
#include "recorder/cursor/cursor_sampler.h"
#include "recorder/clock/recording_clock.h"
#include "util/result.h"

namespace brivel::recorder {

using CursorSamplerHandle = CursorSampler;

// Fails with the text "启动光标采样线程失败" (and why) when its thread cannot start. The
// journal (may be null) keeps the samples on disk as they are kept.
using CursorSamplerStart = std::function<Result<CursorSampler>(const CaptureRect& rect, double scale_factor,
                                                               SharedClock clock, CursorJournalPtr journal)>;

// Samples nothing: the recording gets an empty cursor track.
inline CursorSamplerStart no_op_cursor_sampler() {
  return [](const CaptureRect&, double, SharedClock, CursorJournalPtr) -> Result<CursorSampler> {
    return CursorSampler{};
  };
}

// The sampler on a pointer source made on its own thread.
inline CursorSamplerStart pointer_cursor_sampler(PointerSourceFactory make_pointer) {
  return [make_pointer](const CaptureRect& rect, double, SharedClock clock, CursorJournalPtr journal) {
    return spawn_cursor_sampler(rect, std::move(clock), make_pointer, std::move(journal));
  };
}

}  // namespace brivel::recorder
