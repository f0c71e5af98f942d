#pragma once
// The pacing rule of "brivel-encode": captured frames arrive irregularly, the recording is a
// constant-rate video whose length follows the recording clock. Each output slot i stands for
// recording time i / fps; a frame's slot comes from the recorded time at which it was
// captured when that is known, else from the clock when it is taken from the queue. (A frame
// that waited in the queue, behind a slow encoder or a slow start, would otherwise show
// late against the sound and the cursor, or show the screen from before the start.)
// Gaps are filled with repeats of the last frame (the first frame fills the slots before
// it), frames ahead of their slot are skipped, frames that arrive while paused are dropped.
// Output frame i is always slot i, so the video keeps the clock's time line: however far the
// encoder falls behind, the end is filled up to the recorded time, never cut.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include "recorder/capture/frame_handler.h"
#include "util/result.h"
#include "recorder/clock/recording_clock.h"

namespace brivel::recorder {

// Writes one frame (its data and row pitch) to the encoder. Frames are
// taken over from the queue and held as the last frame without copying. `repeat`: the frame
// is the one the previous write was given, so what that write made of it may be sent again.
using FrameWrite = std::function<Status(const FrameMessage& frame, bool repeat)>;

// round(fps × elapsed) half away from zero; negative or not a number gives 0; saturates at u64 max.
uint64_t target_slot(uint32_t effective_fps, double elapsed_seconds);

class FramePacer {
 public:
  // `pool`: where the buffers of frames done with go (a replaced last frame, a frame dropped
  // while paused), so the capture reuses them instead of faulting in a fresh 8 MB per frame.
  explicit FramePacer(uint32_t fps, std::shared_ptr<BufferPool> pool = nullptr);

  // `frame` was already written for the first `slots` slots (the start primed the encoder
  // with it): it is the last frame, the last one written, and the pacing goes on from there.
  void start_after(FrameMessage frame, uint64_t slots);

  // A frame taken from the queue, with the recorded time of its capture when known. Any
  // write error ends the pacing at once.
  Status on_frame(FrameMessage frame, const RecordingClock& clock, const FrameWrite& write,
                  std::optional<double> captured_at = std::nullopt);
  // The queue wait ended without a frame: repeats up to the current slot, at most the cap.
  Status on_timeout(const RecordingClock& clock, const FrameWrite& write);
  // Once at the end (stop flag or closed queue), whatever the pause state: repeats up to the
  // slot of `stopped_at` (recorded seconds; nullopt: the clock now), all of them, a cap's worth
  // at a time.
  Status final_fill(const RecordingClock& clock, const FrameWrite& write,
                    std::optional<double> stopped_at = std::nullopt);

  uint32_t effective_fps() const { return fps_; }
  uint64_t repeat_cap() const { return repeat_cap_; }
  uint64_t next_index() const { return next_index_; }
  uint64_t frames_written() const { return frames_written_; }
  // Frames that came after their slot had already gone to a repeat (they waited behind a slow
  // encoder): captured, never shown. A second frame within one slot is not counted.
  uint64_t late_frames() const { return late_frames_; }
  bool has_last_frame() const { return last_.has_value(); }
  const FrameMessage* last_frame() const { return last_ ? &*last_ : nullptr; }

 private:
  Status write_copies(const FrameMessage& frame, uint64_t n, bool first_is_repeat, const FrameWrite& write);
  Status write_repeats(uint64_t n, const FrameWrite& write);
  Status fill_to(uint64_t target, uint64_t most, const FrameWrite& write);
  void release(FrameMessage& frame);

  uint32_t fps_;
  uint64_t repeat_cap_;
  uint64_t next_index_ = 0;
  uint64_t frames_written_ = 0;
  uint64_t late_frames_ = 0;
  std::optional<uint64_t> fresh_slot_;  // the slot of the newest frame written as itself
  std::optional<FrameMessage> last_;
  bool last_written_ = false;  // the latest write was of last_
  std::shared_ptr<BufferPool> pool_;
};

}  // namespace brivel::recorder
