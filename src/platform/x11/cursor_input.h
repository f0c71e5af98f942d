#pragma once
#include "recorder/cursor/cursor_sampler.h"

namespace brivel::x11 {

// The pointer on an X display of its own connection (DISPLAY when `display` is empty):
// xcb_query_pointer for the position and the left button, plus an XInput2 raw button-press
// latch so a click that starts and ends between two queries still counts as pressed.
// nullptr when no display can be opened.
std::unique_ptr<recorder::PointerSource> open_x11_pointer(const std::string& display = "");

recorder::PointerSourceFactory x11_pointer_factory();

}  // namespace brivel::x11
