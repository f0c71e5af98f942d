#pragma once
// A decorated window that fits its monitor's work area, frame included: its wanted client
// size is cut to what the area leaves after the frame, and the frame is centred in the area.
// All in one unit (the toolkit's logical pixels).
#include <cstdint>

namespace brivel::windows {

struct AreaRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct FrameMargins {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct FittedWindow {
  int32_t width = 0, height = 0;  // the client size
  int32_t frame_x = 0, frame_y = 0;  // the frame's top-left corner when centred
};

// Never below 1 x 1; a wanted size that fits is kept.
FittedWindow fit_in_work_area(int32_t wanted_width, int32_t wanted_height, const FrameMargins& frame,
                              const AreaRect& area);

// Whether a frame at (x, y) of this outer size leaves the area on any side.
bool frame_leaves_area(int32_t x, int32_t y, int32_t outer_width, int32_t outer_height, const AreaRect& area);

}  // namespace brivel::windows
