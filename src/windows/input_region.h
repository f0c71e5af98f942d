#pragma once
// The part of a window that takes the pointer, as a page asks for it: rectangles in the
// page's own (logical) pixels, or null for the whole window. The rest of the window lets
// clicks through to what lies beneath.
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/window_shell.h"
#include "util/result.h"

namespace brivel::windows {

inline constexpr size_t kMaxInputRects = 16;

// null → none (the whole window); an array of at most kMaxInputRects objects {x, y, width,
// height} of finite numbers, width and height not negative. Anything else is refused.
struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
};
Result<std::optional<std::vector<LogicalRect>>> parse_input_region(const nlohmann::json& value);

// The rectangles in window pixels at this scale, grown outwards to whole pixels and cut to
// the window's size; empty ones are left out.
std::vector<PhysicalRect> input_rects_in_pixels(const std::vector<LogicalRect>& rects, double scale,
                                                uint32_t window_width, uint32_t window_height);

// A window of this size less a hole (both in the window's pixels): the bands above, below,
// left and right of the hole, none empty. A hole off the window leaves the whole window.
std::vector<PhysicalRect> rects_around(uint32_t window_width, uint32_t window_height, const PhysicalRect& hole);

}  // namespace brivel::windows
