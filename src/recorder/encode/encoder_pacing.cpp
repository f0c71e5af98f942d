#include "recorder/encode/encoder_pacing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace brivel::recorder {

uint64_t target_slot(uint32_t effective_fps, double elapsed_seconds) {
  double t = std::round(static_cast<double>(effective_fps) * elapsed_seconds);
  if (!(t > 0)) return 0;  // negative, zero or NaN
  if (t >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(t);
}

FramePacer::FramePacer(uint32_t fps, std::shared_ptr<BufferPool> pool)
    : fps_(std::max<uint32_t>(fps, 1)), repeat_cap_(5ull * fps_), pool_(std::move(pool)) {}

void FramePacer::start_after(FrameMessage frame, uint64_t slots) {
  if (last_) release(*last_);
  last_ = std::move(frame);
  last_written_ = slots > 0;
  if (slots > 0) fresh_slot_ = slots - 1;  // the lead-in stands for its slots
  next_index_ = slots;
  frames_written_ = slots;
}

void FramePacer::release(FrameMessage& frame) {
  if (pool_) recycle_frame_buffer(*pool_, std::move(frame.data));
}

Status FramePacer::write_copies(const FrameMessage& frame, uint64_t n, bool first_is_repeat,
                                const FrameWrite& write) {
  for (uint64_t i = 0; i < n; ++i) {
    BRIVEL_TRY(write(frame, first_is_repeat || i > 0));
    ++frames_written_;
  }
  return ok_status();
}

Status FramePacer::write_repeats(uint64_t n, const FrameWrite& write) {
  if (!last_ || n == 0) return ok_status();
  Status written = write_copies(*last_, n, last_written_, write);
  last_written_ = true;
  return written;
}

Status FramePacer::on_frame(FrameMessage frame, const RecordingClock& clock, const FrameWrite& write,
                            std::optional<double> captured_at) {
  if (clock.paused()) {  // neither written nor remembered
    release(frame);
    return ok_status();
  }
  uint64_t target = target_slot(fps_, captured_at ? *captured_at : clock.elapsed_seconds());
  uint64_t next_before = next_index_;
  // The fill before a new frame is not capped: it closes the gap up to this frame's slot.
  // Before the first frame there is nothing to repeat, and the slots the clock has already
  // passed (the start of the audio and of the encoder thread) would otherwise be missing from
  // the front: every later frame would sit that much early against the sound and the cursor.
  // The first frame stands in for them.
  bool filled_with_frame = false;
  if (target > next_before) {
    if (last_) {
      BRIVEL_TRY(write_repeats(target - next_before, write));
    } else {
      BRIVEL_TRY(write_copies(frame, target - next_before, false, write));
      filled_with_frame = true;
    }
  }
  bool written = false;
  if (target >= next_before) {
    BRIVEL_TRY(write(frame, filled_with_frame));
    ++frames_written_;
    next_index_ = target == std::numeric_limits<uint64_t>::max() ? target : target + 1;
    fresh_slot_ = target;
    written = true;
  } else if (!fresh_slot_ || target > *fresh_slot_) {
    ++late_frames_;
  }
  // Early or not, the newest frame is the one to repeat. An early one was not written: the
  // latest write was of the frame it replaces.
  if (last_) release(*last_);
  last_ = std::move(frame);
  last_written_ = written;
  return ok_status();
}

Status FramePacer::fill_to(uint64_t target, uint64_t most, const FrameWrite& write) {
  uint64_t behind = target > next_index_ ? target - next_index_ : 0;
  uint64_t n = std::min(behind, most);
  if (n == 0 || !last_) return ok_status();
  Status written = write_repeats(n, write);
  next_index_ += n;
  return written;
}

Status FramePacer::on_timeout(const RecordingClock& clock, const FrameWrite& write) {
  if (clock.paused()) return ok_status();
  return fill_to(target_slot(fps_, clock.elapsed_seconds()), repeat_cap_, write);
}

Status FramePacer::final_fill(const RecordingClock& clock, const FrameWrite& write, std::optional<double> stopped_at) {
  // An encoder minutes behind still gets every slot: the cap only splits the work.
  const uint64_t target = target_slot(fps_, stopped_at ? *stopped_at : clock.elapsed_seconds());
  while (last_ && next_index_ < target) BRIVEL_TRY(fill_to(target, repeat_cap_, write));
  return ok_status();
}

}  // namespace brivel::recorder
