/*
 * Works out where the recorder bar goes, then brings its window up there. The arithmetic runs in
 * 64 bits, with saturation where the scaled margin enters, and is narrowed to 32 bits only at the
 * end. The window's current monitor supplies the work area and scale, and the window itself
 * supplies the size.
 */
#include "windows/recorder_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/events.h"
#include "shell/window_labels.h"

namespace brivel::windows {
namespace {

// round(scale × 10), halves away from zero; not a number gives 0, beyond int64 saturates.
int64_t bottom_margin(double scale) {
  double m = std::round(scale * 10.0);
  if (std::isnan(m)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // 2^63, the first double beyond int64
  // Casting a double outside the integer's range is undefined, so both ends are caught before the
  // cast.
  if (m >= kMax) return std::numeric_limits<int64_t>::max();
  if (m <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(m);
}

// a - b without overflow for the values met here (b may be a saturated margin sum).
int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  // Subtracting a positive b can only overflow downwards and a negative b only upwards, so b's
  // sign picks the limit.
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace

// For a 1920x1040 area at (0, 0), scale 1.5 and a 600x80 bar, the margin is 15, x is 660 and y is
// 945.
WindowPosition recorder_bar_position(const PhysicalRect& work_area, double scale, uint32_t width, uint32_t height) {
  int64_t margin = bottom_margin(scale);
  int64_t dx = int64_t{work_area.width} - int64_t{width};
  if (dx < 1) dx = 0;
  int64_t dy = saturating_sub(int64_t{work_area.height}, saturating_add(margin, int64_t{height}));
  if (dy < 1) dy = 0;
  // dx is zero or more here, so x can leave the 32-bit range only at the top.
  int64_t x = std::min<int64_t>(int64_t{work_area.x} + dx / 2, std::numeric_limits<int32_t>::max());
  int64_t y = std::clamp<int64_t>(int64_t{work_area.y} + dy, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max());
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

void position_recorder_window(WindowShell& windows, MainLoop& loop) {
  const std::string label = kRecorderWindow;
  if (windows.window_exists(label)) {
    auto monitor = windows.current_monitor(label);
    auto rect = monitor ? windows.window_rect(label) : std::nullopt;
    if (monitor && rect) {
      auto pos = recorder_bar_position(monitor->work_area, monitor->scale, rect->width, rect->height);
      // Moved before it is shown, so a hidden bar does not first appear at its old place.
      windows.set_window_position(label, pos.x, pos.y);
    }
    (void)windows.show_window(label);  // it exists: checked above
    windows.set_always_on_top(label, true);
    windows.focus_window(label);
  }
  (void)emit_event_checked(loop, "recorder://shown", nullptr);
}

}  // namespace brivel::windows
