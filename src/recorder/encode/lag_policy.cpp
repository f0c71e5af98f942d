#include "recorder/encode/lag_policy.h"

namespace brivel::recorder {

bool feed_lagging(size_t pending_bytes, size_t budget_bytes) { return pending_bytes > budget_bytes / 2; }

SlotChoice LagPolicy::choose(bool repeat, bool have_planes, bool lagging) {
  if (!have_planes) {
    stale_ = false;
    return {};
  }
  if (repeat) {
    // A repeat of a frame that was skipped is its first showing, once ffmpeg keeps up again.
    if (stale_ && !lagging) {
      stale_ = false;
      return {};
    }
    return {true, false};
  }
  if (lagging) {
    stale_ = true;
    ++skipped_;
    return {true, true};
  }
  stale_ = false;
  return {};
}

}  // namespace brivel::recorder
