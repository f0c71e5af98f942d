#pragma once
// When each packet of a capture stream was captured. A stream's samples come without a
// break, so sample k was captured at anchor + k / rate; the anchor is where the stream's
// first sample lies on the steady clock.
//
// Where the library dates its packets (PulseAudio's timing: how long ago the sample at the
// read index was captured, or for a sink's monitor how long until it is played), that date
// places the packet, smoothed over packets: it does not depend on when the packet was
// delivered, and for a monitor it is the moment the sound is heard, one render ahead of the
// moment the monitor hands it over. Without a date, arrival places it: arrival times only
// ever come late (a busy machine delays delivery, never speeds it up), so the earliest
// "arrival minus the samples so far" is the anchor, and a packet that comes late moves
// nothing.
//
// A real hole in the sound (an overrun, a suspended source, a device that stopped for a
// while) moves the anchor later: it is taken as one when the packet comes late by arrival
// and, where the library dates the packet, by that date too, since a late delivery of old
// samples is no hole. A date far outside what the arrivals allow is not believed.
#include <chrono>
#include <cstdint>
#include <optional>

#include "recorder/audio/audio_backend.h"

namespace brivel::recorder {

// Later than the anchor by more than this, by both measures, is a hole.
inline constexpr std::chrono::milliseconds kCaptureHoleThreshold{50};
// A date is believed only this close to what the arrivals allow: no later than the packet's
// arrival line, no earlier than the earliest one (a monitor's lead is a few milliseconds).
inline constexpr std::chrono::milliseconds kCaptureDateWindow{50};
// Without the library's date of a packet, only a lateness this long is taken as a hole.
inline constexpr std::chrono::milliseconds kUntimedCaptureHoleThreshold{500};
// Each dated packet moves the smoothed anchor by this fraction of its difference: the
// server's timing steps a little at each of its updates.
inline constexpr int kCaptureDateSmoothing = 16;

class CaptureTimeline {
 public:
  explicit CaptureTimeline(uint32_t rate) : rate_(rate) {}
  // The capture time of the first of `frames` frames that came with `timing`.
  std::chrono::steady_clock::time_point place(const PacketTiming& timing, uint64_t frames);
  uint64_t frames_seen() const { return frames_seen_; }

 private:
  std::chrono::nanoseconds frames_span(uint64_t frames) const;
  uint32_t rate_;
  uint64_t frames_seen_ = 0;
  std::optional<std::chrono::steady_clock::time_point> by_arrival_;  // the earliest arrival's anchor
  std::optional<std::chrono::steady_clock::time_point> by_date_;     // the smoothed dated anchor
};

}  // namespace brivel::recorder
