/*
 * Rectangle geometry on the virtual screen, and the rules that decide which monitor a point or a
 * window belongs to. Spans are half-open and far edges are summed in 64 bits, so side-by-side
 * monitors do not both claim the pixels at their common edge. A point is matched by containment,
 * then by distance; a window by largest overlap, then by its centre as a point. The indexes
 * returned refer to the list passed in and mean nothing for a later enumeration.
 */
#include "windows/monitors.h"

#include <algorithm>
#include <limits>

namespace brivel::windows {
namespace {

int64_t right_of(const PhysicalRect& r) { return int64_t{r.x} + int64_t{r.width}; }
int64_t bottom_of(const PhysicalRect& r) { return int64_t{r.y} + int64_t{r.height}; }

// Distance along one axis from v to the half-open span [lo, hi).
int64_t axis_gap(int64_t v, int64_t lo, int64_t hi) {
  if (v < lo) return lo - v;
  // hi itself lies outside, so the nearest inside value is hi - 1: for the span [0, 100), v = 100
  // gives 1, not 0.
  if (v >= hi) return v - hi + 1;
  return 0;
}

}  // namespace

bool rect_contains(const PhysicalRect& r, ScreenPoint p) {
  return p.x >= r.x && p.y >= r.y && int64_t{p.x} < right_of(r) && int64_t{p.y} < bottom_of(r);
}

PhysicalRect intersect_rects(const PhysicalRect& a, const PhysicalRect& b) {
  int64_t left = std::max<int64_t>(a.x, b.x);
  int64_t top = std::max<int64_t>(a.y, b.y);
  int64_t right = std::min(right_of(a), right_of(b));
  int64_t bottom = std::min(bottom_of(a), bottom_of(b));
  if (right <= left || bottom <= top) return PhysicalRect{static_cast<int32_t>(left), static_cast<int32_t>(top), 0, 0};
  return PhysicalRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                      static_cast<uint32_t>(bottom - top)};
}

std::optional<size_t> nearest_monitor_index(const std::vector<MonitorInfo>& monitors, ScreenPoint p) {
  std::optional<size_t> best;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& r = monitors[i].rect;
    if (rect_contains(r, p)) return i;
    int64_t dx = axis_gap(p.x, r.x, right_of(r));
    int64_t dy = axis_gap(p.y, r.y, bottom_of(r));
    int64_t d = dx * dx + dy * dy;
    // Squared distances rank like real ones; the strict comparison keeps the earlier monitor on a
    // tie.
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

std::optional<MonitorInfo> monitor_under_cursor(MonitorProvider& provider) {
  auto cursor = provider.cursor_position();
  if (!cursor) return std::nullopt;
  auto monitors = provider.list_monitors();
  if (!monitors) return std::nullopt;
  auto i = nearest_monitor_index(*monitors, *cursor);
  if (!i) return std::nullopt;
  // Returned by value, since the list ends with this call.
  return (*monitors)[*i];
}

// When several monitors hold the origin, as mirrored ones do, the first listed wins.
std::optional<int64_t> primary_monitor_id(const std::vector<MonitorInfo>& monitors) {
  for (const auto& m : monitors)
    if (rect_contains(m.rect, ScreenPoint{0, 0})) return m.id;
  return std::nullopt;
}

// The result points into the caller's vector, so it is valid only while that vector is neither
// changed nor destroyed.
const MonitorInfo* find_monitor(const std::vector<MonitorInfo>& monitors, int64_t id) {
  for (const auto& m : monitors)
    if (m.id == id) return &m;
  return nullptr;
}

std::optional<size_t> monitor_for_rect(const std::vector<MonitorInfo>& monitors, const PhysicalRect& r) {
  std::optional<size_t> best;
  // Starting from zero with a strict comparison, a monitor that merely touches the rectangle
  // cannot win, and equal overlaps go to the earlier one.
  uint64_t best_area = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    auto overlap = intersect_rects(monitors[i].rect, r);
    uint64_t area = uint64_t{overlap.width} * uint64_t{overlap.height};
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  return best;
}

std::optional<size_t> monitor_index_of_window(const std::vector<MonitorInfo>& monitors, const PhysicalRect& window) {
  if (auto i = monitor_for_rect(monitors, window)) return i;
  ScreenPoint centre{static_cast<int32_t>(int64_t{window.x} + int64_t{window.width} / 2),
                     static_cast<int32_t>(int64_t{window.y} + int64_t{window.height} / 2)};
  return nearest_monitor_index(monitors, centre);
}

std::optional<MonitorGeometry> monitor_of_window(const std::vector<MonitorInfo>& monitors, const PhysicalRect& window) {
  auto i = monitor_index_of_window(monitors, window);
  if (!i) return std::nullopt;
  const MonitorInfo& m = monitors[*i];
  return MonitorGeometry{m.rect, m.work_area, m.scale};
}

}  // namespace brivel::windows
