#pragma once
// The monitors as the core sees them. The platform layer (src/platform/x11) enumerates them;
// the capture sources, the capture session, the area pick and window placement use the same
// records, so one numeric id names a monitor everywhere ("display:{id}").
// Every position and size is in physical pixels of the virtual screen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/window_shell.h"
#include "util/result.h"

namespace brivel::windows {

struct ScreenPoint {
  int32_t x = 0, y = 0;
};

struct MonitorInfo {
  int64_t id = 0;                            // stable while the monitor exists
  std::optional<std::string> friendly_name;  // from the monitor's EDID; none when unknown
  PhysicalRect rect;                         // the whole monitor
  PhysicalRect work_area;                    // the monitor minus panels (the rect when unknown)
  double scale = 1.0;                        // physical pixels per logical pixel
};

// Implemented by the platform layer; tests hand the core a fake. Each call may come from any
// thread (the platform opens a connection of its own per call).
class MonitorProvider {
 public:
  virtual ~MonitorProvider() = default;
  // The monitors in the system's enumeration order; an error carries the system's text.
  virtual Result<std::vector<MonitorInfo>> list_monitors() = 0;
  // The pointer on the virtual screen; none when it cannot be read.
  virtual std::optional<ScreenPoint> cursor_position() = 0;
};

bool rect_contains(const PhysicalRect& r, ScreenPoint p);
// The overlap of two rectangles; width and height 0 when they do not overlap.
PhysicalRect intersect_rects(const PhysicalRect& a, const PhysicalRect& b);

// The monitor that contains `p`, else the one nearest to it; none only for an empty list.
std::optional<size_t> nearest_monitor_index(const std::vector<MonitorInfo>& monitors, ScreenPoint p);
// The monitor under the cursor (nearest rule); none when the cursor or the monitors cannot be read.
std::optional<MonitorInfo> monitor_under_cursor(MonitorProvider& provider);
// The primary monitor is the one whose area holds the point (0, 0).
std::optional<int64_t> primary_monitor_id(const std::vector<MonitorInfo>& monitors);
const MonitorInfo* find_monitor(const std::vector<MonitorInfo>& monitors, int64_t id);
// The monitor a window lies on: the one it overlaps most; none when it overlaps none.
std::optional<size_t> monitor_for_rect(const std::vector<MonitorInfo>& monitors, const PhysicalRect& r);
// The index of the monitor a window counts as being on: the one it overlaps most, else (off
// every monitor) the one nearest to its centre. None for an empty list.
std::optional<size_t> monitor_index_of_window(const std::vector<MonitorInfo>& monitors, const PhysicalRect& window);
// The monitor a window counts as being on: the one it overlaps most, else (off every monitor)
// the one nearest to its centre; its rectangle, work area and scale. None for an empty list.
std::optional<MonitorGeometry> monitor_of_window(const std::vector<MonitorInfo>& monitors, const PhysicalRect& window);

}  // namespace brivel::windows
