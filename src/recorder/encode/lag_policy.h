#pragma once
// What "brivel-encode" sends for a slot while ffmpeg is behind. A slot always gets a frame
// (the file keeps its constant rate and the clock's length), but converting and queuing a new
// picture that ffmpeg cannot take in time only deepens the backlog: while the feed holds more
// than half its budget, a new frame's slot gets a repeat of what ffmpeg was last given (no
// conversion, the same planes queued again), and once it has caught up, the newest frame goes
// out again.
#include <cstddef>
#include <cstdint>

namespace brivel::recorder {

// The feed is behind once more than half of what it may hold waits in it.
bool feed_lagging(size_t pending_bytes, size_t budget_bytes);

struct SlotChoice {
  bool send_repeat = false;  // the last planes again; else convert the frame given
  bool skipped = false;      // a new frame that goes unshown
};

class LagPolicy {
 public:
  // `repeat`: the pacer asks for the frame it gave last time; `have_planes`: something was
  // converted before (else there is nothing to repeat).
  SlotChoice choose(bool repeat, bool have_planes, bool lagging);

  uint64_t skipped() const { return skipped_; }

 private:
  bool stale_ = false;  // the planes are older than the frame the pacer holds
  uint64_t skipped_ = 0;
};

}  // namespace brivel::recorder
