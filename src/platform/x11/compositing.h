#pragma once
// Whether a compositing manager runs. Without one the X server shows a transparent window's
// premultiplied pixels over black: an overlay that draws nothing turns the display black.
#include "platform/x11/xcb_connection.h"

namespace brivel::x11 {

// True when the selection _NET_WM_CM_S{n} of the connection's screen n has an owner (the
// compositing managers xcompmgr and picom claim it). Asked afresh on every call.
bool compositing_manager_present(const XcbConnection& c);
// That selection's atom (XCB_ATOM_NONE when it cannot be made).
xcb_atom_t compositing_manager_selection(const XcbConnection& c);

}  // namespace brivel::x11
