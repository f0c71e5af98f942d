/*
 * Finds out whether a compositing manager serves the connection's screen and how opaque it paints
 * given windows. The manager's selection is named after the screen's number, made into an atom,
 * and counts as present when some window owns it. Opacities are gathered in two passes, first
 * sending a request per window and then collecting the replies in the same order.
 */
#include "platform/x11/compositing.h"

#include <optional>
#include <string>

namespace brivel::x11 {
namespace {

// The number of the connection's screen among the server's roots.
int screen_number(const XcbConnection& c) {
  int n = 0;
  // A root that is not listed falls through to 0, the first screen.
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem; xcb_screen_next(&it), ++n)
    if (it.data->root == c.root()) return n;
  return 0;
}

std::optional<uint8_t> opacity_of(xcb_connection_t* x, xcb_get_property_cookie_t cookie) {
  XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(x, cookie, nullptr));
  // The order matters: the reply is tested before its fields, and the length before four bytes are
  // read. A window without the property answers with type None and ends here too.
  if (!r || r->type != XCB_ATOM_CARDINAL || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
    return std::nullopt;
  // The property is a fraction of 0xffffffff; the manager paints with its top 8 bits.
  return static_cast<uint8_t>(*static_cast<const uint32_t*>(xcb_get_property_value(r.get())) >> 24);
}

}  // namespace

std::vector<uint8_t> window_opacities(const XcbConnection& c, xcb_atom_t opacity, const std::vector<xcb_window_t>& tops) {
  // A window whose reply is missing or malformed keeps this 255. A property of 0x80000000 gives
  // 0x80, that is 128.
  std::vector<uint8_t> out(tops.size(), 255);
  if (opacity == XCB_ATOM_NONE) return out;
  std::vector<xcb_get_property_cookie_t> asked;
  for (xcb_window_t w : tops) asked.push_back(xcb_get_property(c.get(), 0, w, opacity, XCB_ATOM_CARDINAL, 0, 1));
  for (size_t i = 0; i < tops.size(); ++i)
    if (auto o = opacity_of(c.get(), asked[i])) out[i] = *o;
  return out;
}

xcb_atom_t compositing_manager_selection(const XcbConnection& c) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen_number(c));
  return c.atom(name.c_str());
}

bool compositing_manager_present(const XcbConnection& c) {
  const xcb_atom_t selection = compositing_manager_selection(c);
  if (selection == XCB_ATOM_NONE) return false;
  XcbReply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), selection), nullptr));
  return r && r->owner != XCB_NONE;
}

}  // namespace brivel::x11
