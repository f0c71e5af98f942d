#pragma once
// The part of a window that takes the pointer (the X SHAPE extension's input region).
#include <xcb/xcb.h>

#include <optional>
#include <vector>

#include "shell/window_shell.h"
#include "util/result.h"

namespace brivel::x11 {

// Rectangles in the window's own pixels, or none for the whole window; the rest lets clicks
// through to what lies beneath.
Status set_input_shape(xcb_window_t window, const std::optional<std::vector<PhysicalRect>>& rects);

}  // namespace brivel::x11
