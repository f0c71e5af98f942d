/*
 * Turns a page's JSON rectangles into pixel rectangles for a window, and splits a window's area
 * around a hole. Parsing checks every field and keeps logical units; scaling is a separate step,
 * taken with the window's scale and size at hand, and it counts on the finite, non-negative values
 * the parser lets through. Both geometry functions clamp edges to the window before narrowing them
 * to the integer fields.
 */
#include "windows/input_region.h"

#include <algorithm>
#include <cmath>

namespace brivel::windows {

Result<std::optional<std::vector<LogicalRect>>> parse_input_region(const nlohmann::json& value) {
  // A success holding no vector stands for null; an empty array instead gives a vector that is
  // present but empty.
  if (value.is_null()) return std::optional<std::vector<LogicalRect>>();
  const auto refused = [] { return err("无效的输入区域"); };
  if (!value.is_array() || value.size() > kMaxInputRects) return refused();
  std::vector<LogicalRect> rects;
  for (const auto& item : value) {
    if (!item.is_object()) return refused();
    double v[4];
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      auto it = item.find(keys[i]);
      if (it == item.end() || !it->is_number()) return refused();
      v[i] = it->get<double>();
      if (!std::isfinite(v[i])) return refused();
    }
    if (v[2] < 0 || v[3] < 0) return refused();
    rects.push_back({v[0], v[1], v[2], v[3]});
  }
  return std::optional<std::vector<LogicalRect>>(std::move(rects));
}

std::vector<PhysicalRect> input_rects_in_pixels(const std::vector<LogicalRect>& rects, double scale,
                                                uint32_t window_width, uint32_t window_height) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
  std::vector<PhysicalRect> out;
  const double w = window_width, h = window_height;
  for (const auto& r : rects) {
    // Near edges round down and far edges round up: x 10.5 and width 5 at scale 1.5 span 15.75 to
    // 23.25, which becomes 15 to 24.
    const double left = std::clamp(std::floor(r.x * scale), 0.0, w);
    const double top = std::clamp(std::floor(r.y * scale), 0.0, h);
    const double right = std::clamp(std::ceil((r.x + r.width) * scale), 0.0, w);
    const double bottom = std::clamp(std::ceil((r.y + r.height) * scale), 0.0, h);
    if (right <= left || bottom <= top) continue;
    out.push_back({static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                   static_cast<uint32_t>(bottom - top)});
  }
  return out;
}

std::vector<PhysicalRect> rects_around(uint32_t window_width, uint32_t window_height, const PhysicalRect& hole) {
  const int64_t w = window_width, h = window_height;
  const int64_t left = std::clamp<int64_t>(hole.x, 0, w), right = std::clamp<int64_t>(int64_t{hole.x} + hole.width, 0, w);
  const int64_t top = std::clamp<int64_t>(hole.y, 0, h), bottom = std::clamp<int64_t>(int64_t{hole.y} + hole.height, 0, h);
  if (right <= left || bottom <= top) return {{0, 0, window_width, window_height}};
  std::vector<PhysicalRect> out;
  const auto add = [&out](int64_t x, int64_t y, int64_t rw, int64_t rh) {
    if (rw > 0 && rh > 0)
      out.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint32_t>(rw), static_cast<uint32_t>(rh)});
  };
  // The top and bottom bands take the full width and the side bands only the hole's height, so no
  // two overlap. A 100x100 window with a 40x50 hole at (20, 30) gives 100x30, 100x20, 20x50 and
  // 40x50.
  add(0, 0, w, top);                          // above
  add(0, bottom, w, h - bottom);              // below
  add(0, top, left, bottom - top);            // left
  add(right, top, w - right, bottom - top);   // right
  return out;
}

}  // namespace brivel::windows
