#include "windows/work_area_fit.h"

#include <algorithm>

namespace brivel::windows {

FittedWindow fit_in_work_area(int32_t wanted_width, int32_t wanted_height, const FrameMargins& frame,
                              const AreaRect& area) {
  const int64_t room_w = int64_t{area.width} - frame.left - frame.right;
  const int64_t room_h = int64_t{area.height} - frame.top - frame.bottom;
  const auto w = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(wanted_width, room_w)));
  const auto h = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(wanted_height, room_h)));
  const int64_t outer_w = int64_t{w} + frame.left + frame.right;
  const int64_t outer_h = int64_t{h} + frame.top + frame.bottom;
  // A frame wider than the area (margins alone) starts at the area's edge.
  const int64_t x = area.x + std::max<int64_t>(0, (area.width - outer_w) / 2);
  const int64_t y = area.y + std::max<int64_t>(0, (area.height - outer_h) / 2);
  return {w, h, static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

bool frame_leaves_area(int32_t x, int32_t y, int32_t outer_width, int32_t outer_height, const AreaRect& area) {
  return x < area.x || y < area.y || int64_t{x} + outer_width > int64_t{area.x} + area.width ||
         int64_t{y} + outer_height > int64_t{area.y} + area.height;
}

}  // namespace brivel::windows
