/*
 * Lists client windows and describes each one: title, visibility, whether it counts as a tool
 * window, and the outer rectangle of its frame. Both queries take the ids from client_list and
 * pass them to describe, sharing one Atoms. Windows can vanish between requests, so a missing
 * reply for one window means a skipped window or an unset field rather than an error.
 */
#include "platform/x11/x11_windows.h"

#include <algorithm>

namespace brivel::x11 {
namespace {

// Entries can be XCB_ATOM_NONE, so a use where 0 has a meaning of its own must test for it first.
struct Atoms {
  xcb_atom_t client_list_stacking, client_list, wm_name, utf8, type, type_normal, type_dialog, state, skip_taskbar;
  explicit Atoms(const XcbConnection& c)
      : client_list_stacking(c.atom("_NET_CLIENT_LIST_STACKING", true)),
        client_list(c.atom("_NET_CLIENT_LIST", true)),
        wm_name(c.atom("_NET_WM_NAME", true)),
        utf8(c.atom("UTF8_STRING", true)),
        type(c.atom("_NET_WM_WINDOW_TYPE", true)),
        type_normal(c.atom("_NET_WM_WINDOW_TYPE_NORMAL", true)),
        type_dialog(c.atom("_NET_WM_WINDOW_TYPE_DIALOG", true)),
        state(c.atom("_NET_WM_STATE", true)),
        skip_taskbar(c.atom("_NET_WM_STATE_SKIP_TASKBAR", true)) {}
};

// Code points from 0x80 on take two bytes: 0xE9 becomes 0xC3 0xA9.
std::string latin1_to_utf8(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> window_title(const XcbConnection& c, const Atoms& a, xcb_window_t w) {
  // XCB_ATOM_NONE is 0, which as a requested property type means any type, so the test keeps bytes
  // of another type from being taken as UTF-8.
  if (a.utf8 != XCB_ATOM_NONE)
    if (auto net = c.property(w, a.wm_name, a.utf8, 8)) return std::string(net->begin(), net->end());
  if (auto legacy = c.property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8)) return latin1_to_utf8(*legacy);
  if (a.utf8 != XCB_ATOM_NONE)
    if (auto legacy8 = c.property(w, XCB_ATOM_WM_NAME, a.utf8, 8)) return std::string(legacy8->begin(), legacy8->end());
  return std::nullopt;
}

// Gives the last entry first, whichever source answers. _NET_CLIENT_LIST is in order of mapping,
// so there the newest window leads rather than the topmost.
std::vector<xcb_window_t> client_list(const XcbConnection& c, const Atoms& a, bool* from_wm) {
  auto list = c.property32(c.root(), a.client_list_stacking, XCB_ATOM_WINDOW);
  if (!list) list = c.property32(c.root(), a.client_list, XCB_ATOM_WINDOW);
  *from_wm = list.has_value();
  if (list) {
    std::vector<xcb_window_t> out(list->rbegin(), list->rend());  // stacking order is bottom to top
    return out;
  }
  // No window manager: the root's children, bottom to top.
  std::vector<xcb_window_t> out;
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr));
  if (!tree) return out;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  int n = xcb_query_tree_children_length(tree.get());
  for (int i = n - 1; i >= 0; --i) out.push_back(kids[i]);
  return out;
}

// Both requests are sent before either reply is awaited, which saves a round trip per window. Lost
// geometry alone does not drop the window; it only clears geometry_ok.
std::optional<recorder::WindowCandidate> describe(const XcbConnection& c, const Atoms& a, xcb_window_t w) {
  auto attr_cookie = xcb_get_window_attributes(c.get(), w);
  auto geo_cookie = xcb_get_geometry(c.get(), w);
  XcbReply<xcb_get_window_attributes_reply_t> attr(xcb_get_window_attributes_reply(c.get(), attr_cookie, nullptr));
  XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c.get(), geo_cookie, nullptr));
  if (!attr) return std::nullopt;  // the window is gone
  recorder::WindowCandidate out;
  out.id = w;
  out.visible = attr->map_state == XCB_MAP_STATE_VIEWABLE;
  out.geometry_ok = geo != nullptr;
  bool tool = attr->override_redirect != 0;
  // The first type a window names decides; NORMAL and DIALOG are what taskbars show.
  if (auto types = c.property32(w, a.type, XCB_ATOM_ATOM); types && !types->empty())
    if ((*types)[0] != a.type_normal && (*types)[0] != a.type_dialog) tool = true;
  if (auto states = c.property32(w, a.state, XCB_ATOM_ATOM))
    if (std::find(states->begin(), states->end(), a.skip_taskbar) != states->end() && a.skip_taskbar != XCB_ATOM_NONE)
      tool = true;
  out.tool = tool;
  out.title = window_title(c, a, w);
  if (auto frame = frame_of(c, w)) out.outer = outer_rect(c, *frame);
  return out;
}

}  // namespace

// Climbs to the ancestor just below the root: a decorated client gives its decoration frame, an
// undecorated one gives itself. Each level costs a round trip; past 16 levels, or when a window
// vanishes on the way, there is no answer.
std::optional<xcb_window_t> frame_of(const XcbConnection& c, xcb_window_t w) {
  for (int depth = 0; depth < 16; ++depth) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return w;
    w = tree->parent;
  }
  return std::nullopt;
}

std::optional<PhysicalRect> outer_rect(const XcbConnection& c, xcb_window_t frame) {
  XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), frame), nullptr));
  if (!g) return std::nullopt;
  // The frame is a child of the root: its position is already on the root.
  uint32_t border2 = 2u * g->border_width;
  // Only the size needs the border, since x and y already name its outer corner: 400 wide with a
  // border of 1 gives 402.
  return PhysicalRect{g->x, g->y, g->width + border2, g->height + border2};
}

Result<std::vector<recorder::WindowCandidate>> query_windows(const XcbConnection& c) {
  Atoms a(c);
  bool from_wm = false;
  std::vector<recorder::WindowCandidate> out;
  for (xcb_window_t w : client_list(c, a, &from_wm))
    if (auto d = describe(c, a, w)) out.push_back(std::move(*d));
  // With the connection lost, replies are missing and the list would look merely empty or short.
  if (c.broken()) return err("与 X 显示服务器的连接已断开");
  return out;
}

std::optional<recorder::WindowCandidate> query_window(const XcbConnection& c, xcb_window_t w) {
  Atoms a(c);
  bool from_wm = false;
  auto clients = client_list(c, a, &from_wm);
  // An id that is not a listed client, such as a child window, is refused even if it exists.
  if (std::find(clients.begin(), clients.end(), w) == clients.end()) return std::nullopt;
  return describe(c, a, w);
}

}  // namespace brivel::x11
