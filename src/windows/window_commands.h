#pragma once
// The window commands of the recorder bar, the camera bubble, the annotation overlay and the
// area pick. They run on the event-loop thread; window operations are best-effort. Errors:
// complete_area_pick without a display ("无法确定光标所在显示器"), and pick_capture_area and
// start_annotation without a compositing manager (their windows are transparent).
#include <cstdint>

#include <nlohmann/json.hpp>

#include "shell/main_loop.h"
#include "shell/window_shell.h"
#include "state/ui_state.h"
#include "util/page_json.h"
#include "util/result.h"
#include "windows/monitors.h"

namespace brivel::windows {

using WindowAnswer = Result<PageJson>;

// Hides "library", then places and shows the bar.
WindowAnswer show_recorder(WindowShell& windows, MainLoop& loop);
WindowAnswer hide_recorder(WindowShell& windows);
// Show / hide "camera" and tell the camera page with "camera://visibility".
WindowAnswer show_camera(WindowShell& windows, MainLoop& loop);
WindowAnswer hide_camera(WindowShell& windows, MainLoop& loop);
// Lays "annotation" over the monitor under the cursor and brings it forward; refused without
// a compositing manager.
WindowAnswer start_annotation(WindowShell& windows, MonitorProvider& monitors);
WindowAnswer stop_annotation(WindowShell& windows);

// Lays "area-picker" over the monitor under the cursor, gives it the keyboard focus and keeps
// a shown area frame just below it. Without a compositing manager: shows the bar and refuses.
WindowAnswer pick_capture_area(WindowShell& windows, MainLoop& loop, MonitorProvider& monitors);
// Hides the picker, emits "area://cancelled" and shows the bar again; the selection stays.
WindowAnswer cancel_area_pick(WindowShell& windows, MainLoop& loop);
// The body of complete_area_pick: remembers the area on the monitor the picker covers (the
// one under the cursor when the picker's rectangle cannot be read), frames it click-through
// on that monitor and shows the bar. The rectangle is relative to that monitor and passed on
// unchecked (the capture clamps it when the recording starts).
WindowAnswer accept_picked_area(WindowShell& windows, MainLoop& loop, MonitorProvider& monitors, UiState& ui,
                                uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// The pending frame rectangle as [x, y, width, height] (taken out, the frame shown), or null.
WindowAnswer take_area_frame(WindowShell& windows, UiState& ui);
WindowAnswer hide_area_frame(WindowShell& windows, MainLoop& loop);

}  // namespace brivel::windows
