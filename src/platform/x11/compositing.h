#pragma once
// Whether a compositing manager runs. Without one the X server shows a transparent window's
// premultiplied pixels over black: an overlay that draws nothing turns the display black.
#include <cstdint>
#include <vector>

#include "platform/x11/xcb_connection.h"

namespace brivel::x11 {

// True when the selection _NET_WM_CM_S{n} of the connection's screen n has an owner (the
// compositing managers xcompmgr and picom claim it). Asked afresh on every call.
bool compositing_manager_present(const XcbConnection& c);
// That selection's atom (XCB_ATOM_NONE when it cannot be made).
xcb_atom_t compositing_manager_selection(const XcbConnection& c);

// How opaque a compositing manager paints each top-level window, 0 to 255: the
// _NET_WM_WINDOW_OPACITY of the top-level window itself, which is where managers read it (a
// window manager's frame carries its client's; a client's own under a frame that lacks it
// is not painted at it); 255 without it. Asked for all windows in one round trip.
std::vector<uint8_t> window_opacities(const XcbConnection& c, xcb_atom_t opacity, const std::vector<xcb_window_t>& tops);

}  // namespace brivel::x11
