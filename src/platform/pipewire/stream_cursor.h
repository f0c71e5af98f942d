#pragma once
// Where a screen-cast stream says the pointer is (its cursor metadata), in desktop
// coordinates. Written by the capture thread, read by the cursor sampler: on Wayland the X
// pointer moves only over X windows, so the stream is the one source that sees it everywhere.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "recorder/cursor/cursor_sampler.h"

namespace brivel::pipewire {

class StreamCursor {
 public:
  void set(int32_t x, int32_t y) {
    packed_.store((uint64_t{static_cast<uint32_t>(x)} << 32) | static_cast<uint32_t>(y));
    live_.store(true);
  }
  // While no cast with cursor metadata runs, there is no position.
  void clear() { live_.store(false); }
  std::optional<recorder::PointerState> get() const {
    if (!live_.load()) return std::nullopt;
    uint64_t v = packed_.load();
    recorder::PointerState s;
    s.x = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
    s.y = static_cast<int32_t>(static_cast<uint32_t>(v & 0xffffffffu));
    return s;
  }

 private:
  std::atomic<uint64_t> packed_{0};
  std::atomic<bool> live_{false};
};

// The stream's position when it has one, else the X pointer's; the button always from the X
// pointer (the stream carries no buttons; under Xwayland they read only over X windows).
recorder::PointerSourceFactory stream_cursor_pointer_factory(std::shared_ptr<const StreamCursor> cursor,
                                                             recorder::PointerSourceFactory x_pointer);

}  // namespace brivel::pipewire
