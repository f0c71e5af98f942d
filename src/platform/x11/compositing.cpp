#include "platform/x11/compositing.h"

#include <string>

namespace brivel::x11 {
namespace {

// The number of the connection's screen among the server's roots.
int screen_number(const XcbConnection& c) {
  int n = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem; xcb_screen_next(&it), ++n)
    if (it.data->root == c.root()) return n;
  return 0;
}

}  // namespace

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
