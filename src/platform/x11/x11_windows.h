#pragma once
// Top-level windows on X11 through the window manager's EWMH lists. "Tool" (left out of the
// capture sources, like a window that is not in the taskbar) means: override-redirect, marked
// _NET_WM_STATE_SKIP_TASKBAR, or of any _NET_WM_WINDOW_TYPE other than NORMAL or DIALOG.
#include <optional>
#include <vector>

#include "platform/x11/xcb_connection.h"
#include "recorder/capture/capture_backend.h"

namespace brivel::x11 {

// The managed clients, top to bottom.
Result<std::vector<recorder::WindowCandidate>> query_windows(const XcbConnection& c);
// One managed client; none when it is not (or no longer) one.
std::optional<recorder::WindowCandidate> query_window(const XcbConnection& c, xcb_window_t w);
// The window's top-level ancestor (the manager's frame, or the window itself when unframed).
std::optional<xcb_window_t> frame_of(const XcbConnection& c, xcb_window_t w);
// The frame's rectangle on the root, border included.
std::optional<PhysicalRect> outer_rect(const XcbConnection& c, xcb_window_t frame);

}  // namespace brivel::x11
