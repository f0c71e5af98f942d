#pragma once
// The recorder bar sits centred at the bottom of its monitor's work area, ten logical pixels
// above the bottom edge. Everything here is in physical pixels.
#include <cstdint>

#include "shell/main_loop.h"
#include "shell/window_shell.h"

namespace brivel::windows {

struct WindowPosition {
  int32_t x = 0, y = 0;
};

// Where the bar's outer top-left corner goes for a bar of outer size width x height on a
// monitor with this work area and scale. A bar wider than the work area sits at its left
// edge; one too tall for the area and the margin sits at its top edge.
WindowPosition recorder_bar_position(const PhysicalRect& work_area, double scale, uint32_t width, uint32_t height);

// Places "recorder" on its current monitor (skipped when the monitor or the size cannot be
// read), shows it, keeps it on top, focuses it, then emits "recorder://shown" (also when the
// window is missing).
void position_recorder_window(WindowShell& windows, MainLoop& loop);

}  // namespace brivel::windows
