/*
 * Asks the X server, over a connection of its own, how windows look from outside the toolkit, and
 * can also request a close or grab a key. Queries wait for their reply, copy what they need and
 * free it; a missing reply, as for a window that is gone, turns into an empty, false or -1 answer.
 * The root window found at connecting is the start of tree walks and the origin of screen
 * coordinates. Requests that have no reply are flushed by hand, or they could stay in the buffer.
 */
#include "integration/shell/x11_probe.h"

#include <xcb/shape.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace brivel::testing {

X11Probe::X11Probe() {
  // xcb_connect returns an object even when it fails, so the error has to be asked for. The failed
  // object still needs xcb_disconnect, which the destructor calls.
  c_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

X11Probe::~X11Probe() {
  if (c_) xcb_disconnect(c_);
}

xcb_atom_t X11Probe::atom(const char* name) {
  // The 0 has the server create a name it does not know yet, so asking for a property nobody has
  // set simply finds nothing.
  auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!r) return XCB_ATOM_NONE;
  xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

std::string X11Probe::atom_name(xcb_atom_t a) {
  auto* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
  if (!r) return {};
  // The name in the reply has no terminating zero, so its length has to be passed along.
  std::string s(xcb_get_atom_name_name(r), static_cast<size_t>(xcb_get_atom_name_name_length(r)));
  std::free(r);
  return s;
}

// Goes depth first and adds a parent before its children. The title has to match in full, and 256
// units of four bytes are read, so one longer than 1024 bytes never matches. A window without the
// property reads as an empty title.
void X11Probe::walk(xcb_window_t w, const std::string& title, std::vector<xcb_window_t>& out) {
  auto* name = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr);
  if (name) {
    std::string t(static_cast<char*>(xcb_get_property_value(name)),
                  static_cast<size_t>(xcb_get_property_value_length(name)));
    if (t == title) out.push_back(w);
    std::free(name);
  }
  auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
  if (!tree) return;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  int n = xcb_query_tree_children_length(tree);
  // The children are copied so that the reply can be freed before the recursion. One that
  // disappears meanwhile gives no replies and is passed over.
  std::vector<xcb_window_t> list(kids, kids + n);
  std::free(tree);
  for (xcb_window_t k : list) walk(k, title, out);
}

std::vector<xcb_window_t> X11Probe::windows_titled(const std::string& title) {
  std::vector<xcb_window_t> out;
  walk(root_, title, out);
  return out;
}

std::optional<X11Probe::RootRect> X11Probe::root_rect(xcb_window_t w) {
  auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
  if (!g) return std::nullopt;
  RootRect r{0, 0, g->width, g->height};
  std::free(g);
  // Geometry gives the position within the parent, which for a managed window is the manager's
  // frame. Translating the window's own corner 0,0 to the root gives the place on screen.
  auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
  if (!t) return std::nullopt;
  r.x = t->dst_x;
  r.y = t->dst_y;
  std::free(t);
  return r;
}

bool X11Probe::input_shape_takes(xcb_window_t w, int32_t root_x, int32_t root_y) {
  auto at = root_rect(w);
  if (!at) return false;
  // The shape's rectangles count from the window's corner: with the window at 100,50 the screen
  // point 130,60 becomes 30,10. Right and bottom edges are outside, so a width of 10 takes 0 to 9.
  // A shape with no rectangles takes no point.
  const int32_t x = root_x - at->x, y = root_y - at->y;
  auto* r = xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, w, XCB_SHAPE_SK_INPUT), nullptr);
  if (!r) return x >= 0 && y >= 0 && x < static_cast<int32_t>(at->width) && y < static_cast<int32_t>(at->height);
  bool inside = false;
  const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r) && !inside; ++i)
    inside = x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height;
  std::free(r);
  return inside;
}

int X11Probe::stack_position(xcb_window_t w) {
  // A managed window sits inside a frame, and it is the frame that is stacked among the root's
  // children, so the search below has to be for that ancestor.
  for (;;) {  // up to the child of the root
    auto* q = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    if (!q) return -1;
    xcb_window_t parent = q->parent;
    std::free(q);
    if (parent == root_ || parent == XCB_NONE) break;
    w = parent;
  }
  auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
  if (!t) return -1;
  const xcb_window_t* kids = xcb_query_tree_children(t);
  int n = xcb_query_tree_children_length(t), at = -1;
  // The server lists children from bottom to top, so a higher index means nearer the front.
  // Positions compare only within one moment, as any restacking shifts them.
  for (int i = 0; i < n; ++i)
    if (kids[i] == w) at = i;
  std::free(t);
  return at;
}

bool X11Probe::override_redirect(xcb_window_t w) {
  auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
  if (!a) return false;
  bool on = a->override_redirect;
  std::free(a);
  return on;
}

std::optional<std::vector<uint32_t>> X11Probe::root_cardinals(const char* property) {
  auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, atom(property), XCB_ATOM_CARDINAL, 0, 1024),
                                   nullptr);
  if (!r) return std::nullopt;
  std::optional<std::vector<uint32_t>> out;
  // A property that is not set comes back with format 0 and gives nullopt, apart from one that is
  // set but empty. The length is in bytes: 8 bytes are two values.
  if (r->format == 32) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    out.emplace(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

bool X11Probe::viewable(xcb_window_t w) {
  auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
  if (!a) return false;
  // Viewable is more than mapped: all ancestors have to be mapped too, so a window inside a hidden
  // frame does not count.
  bool v = a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return v;
}

std::vector<std::string> X11Probe::net_wm_state(xcb_window_t w) {
  std::vector<std::string> out;
  auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                                   nullptr);
  if (!r) return out;
  auto* v = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
  // Each atom's name costs a round trip of its own; the names make the result comparable with
  // plain strings.
  for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) out.push_back(atom_name(v[i]));
  std::free(r);
  return out;
}

std::optional<uint32_t> X11Probe::motif_decorations(xcb_window_t w) {
  xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
  auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, motif, motif, 0, 5), nullptr);
  if (!r) return std::nullopt;
  std::optional<uint32_t> out;
  // Flags, functions and decorations are the first three values, so 12 bytes are enough to read
  // the third. A value of 0 asks for no decorations, while nullopt says that no wish was stated.
  if (xcb_get_property_value_length(r) >= 12) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    if (v[0] & 2u) out = v[2];  // MWM_HINTS_DECORATIONS
  }
  std::free(r);
  return out;
}

X11Probe::SizeHints X11Probe::size_hints(xcb_window_t w) {
  SizeHints out;
  xcb_size_hints_t h{};
  if (xcb_icccm_get_wm_normal_hints_reply(c_, xcb_icccm_get_wm_normal_hints(c_, w), &h, nullptr)) {
    // The flags tell which hints the window has set; without its flag a size is not a limit, so
    // callers check has_max before using max_w.
    out.has_min = h.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE;
    out.has_max = h.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE;
    out.min_w = h.min_width;
    out.min_h = h.min_height;
    out.max_w = h.max_width;
    out.max_h = h.max_height;
  }
  return out;
}

// Asks the window's client to close, as a manager's close button does; the client may refuse or
// ask the user first. With an empty event mask the message goes to the client that created the
// window.
void X11Probe::request_close(xcb_window_t w) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c_);
}

std::optional<uint8_t> X11Probe::keycode_of(char lower_letter) {
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(xcb_key_symbols_alloc(c_),
                                                                           &xcb_key_symbols_free);
  // The keysym of a Latin letter equals its character code, so the cast is enough for a to z.
  // Several keys can carry the letter; the first is taken.
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms.get(), static_cast<xcb_keysym_t>(lower_letter));
  if (!codes) return std::nullopt;
  uint8_t k = codes[0];
  std::free(codes);
  return k;
}

bool X11Probe::grab_alt_shift(char lower_letter) {
  auto k = keycode_of(lower_letter);
  if (!k) return false;
  // Grabbed on the root, the combination is caught whichever window has the focus. The server
  // refuses it when another client already holds it, and the checked form waits for that verdict,
  // which gives false.
  auto cookie = xcb_grab_key_checked(c_, 1, root_, XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT, *k, XCB_GRAB_MODE_ASYNC,
                                     XCB_GRAB_MODE_ASYNC);
  if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
    std::free(e);
    return false;
  }
  return true;
}

void X11Probe::ungrab_alt_shift(char lower_letter) {
  if (auto k = keycode_of(lower_letter)) {
    // Key and modifiers have to be the same as in the grab, or the grab stays in place.
    xcb_ungrab_key(c_, *k, root_, XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT);
    xcb_flush(c_);
  }
}

}  // namespace brivel::testing
