#include "recorder/audio/capture_timeline.h"

#include <algorithm>

namespace brivel::recorder {

using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

nanoseconds CaptureTimeline::frames_span(uint64_t frames) const {
  if (rate_ == 0) return nanoseconds(0);
  // Whole seconds and the rest apart, so a long recording does not overflow.
  return std::chrono::seconds(frames / rate_) + nanoseconds((frames % rate_) * 1000000000ull / rate_);
}

TimePoint CaptureTimeline::place(const PacketTiming& timing, uint64_t frames) {
  const uint64_t first = frames_seen_;
  frames_seen_ += frames;
  // The packet's last sample captured as it arrived: the earliest the anchor can be.
  const TimePoint arrived = timing.arrival - frames_span(first + frames);
  std::optional<TimePoint> dated;
  if (timing.latency) dated = timing.arrival - *timing.latency - frames_span(first);
  // A date far from what the arrivals allow comes from a timing update that went wrong (a
  // reply held up on a busy machine counts its delay twice): the packet goes undated.
  const TimePoint earliest = by_arrival_ ? std::min(*by_arrival_, arrived) : arrived;
  if (dated && (*dated > arrived + kCaptureDateWindow || *dated < earliest - kCaptureDateWindow)) dated.reset();

  bool hole = false;
  if (!by_arrival_ || arrived < *by_arrival_) {
    by_arrival_ = arrived;
  } else {
    const nanoseconds late = arrived - *by_arrival_;
    if (dated && by_date_) hole = late > kCaptureHoleThreshold && *dated - *by_date_ > kCaptureHoleThreshold;
    else hole = late > kUntimedCaptureHoleThreshold;
    if (hole) by_arrival_ = arrived;
  }

  if (dated) {
    if (!by_date_ || hole) by_date_ = dated;
    else *by_date_ += (*dated - *by_date_) / kCaptureDateSmoothing;
  } else if (hole && by_date_) {
    by_date_.reset();  // an undated hole: arrival places what follows until a date comes again
  }
  return (by_date_ ? *by_date_ : *by_arrival_) + frames_span(first);
}

}  // namespace brivel::recorder
