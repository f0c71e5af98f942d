#pragma once
// One grab of a display's rectangle before its capture starts, so a server that cannot give
// the screen fails the start with its cause instead of recording nothing (or black). Xwayland
// answers a grab of the root with zeros (and plain GetImage with BadMatch), whatever is on
// the Wayland desktop; on a real X server a black screen is a real picture.
#include <cstdint>
#include <span>

#include "platform/x11/frame_grabber.h"
#include "windows/monitors.h"

namespace brivel::x11 {

// The server is Xwayland (by the names of its outputs).
bool is_xwayland(const XcbConnection& c);

// An all-zero picture, padding bytes included: what Xwayland's root gives.
bool is_all_zero(std::span<const uint8_t> pixels);

// Fails with the grab's own error, or with the Xwayland cause when it reads only zeros.
Status probe_root_grab(const XcbConnection& c, FrameGrabber& grabber, const PhysicalRect& rect);

inline constexpr const char* kXwaylandBlack =
    "Xwayland 不提供屏幕画面（整屏读出全黑）：这是 Wayland 桌面，录制显示器或选区需要桌面的屏幕共享门户";

}  // namespace brivel::x11
