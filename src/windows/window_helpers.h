#pragma once
// Small best-effort window operations shared by the window commands, the area pick and the
// recorder: none reports an error, a missing window is passed over.
#include <string>

#include "shell/main_loop.h"
#include "shell/window_shell.h"
#include "windows/monitors.h"

namespace brivel::windows {

// Lays `label` over the whole monitor under the cursor (the monitor rectangle, not its work
// area). No monitor under the cursor: the window keeps its place and size.
void fit_window_to_monitor(WindowShell& windows, MonitorProvider& monitors, const std::string& label);

// Emits "area-frame://hide", then hides "area-frame"; nothing at all when the window is missing.
void hide_area_frame_window(WindowShell& windows, MainLoop& loop);

// Hides "annotation" when it exists.
void hide_annotation_window(WindowShell& windows);

// Hides "area-picker" when it exists.
void hide_area_picker_window(WindowShell& windows);

}  // namespace brivel::windows
