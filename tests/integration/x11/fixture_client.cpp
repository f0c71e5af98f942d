/*
 * Creates and changes X windows over one connection, and polls the server until it or the window
 * manager has caught up. Requests are queued on the connection and flushed; where a caller must be
 * sure the server has acted, a round trip through sync() settles it. Windows made by create() stay
 * listed until destroy() or the destructor removes them, and button presses are gathered in a list
 * shared by all windows.
 */
#include "integration/x11/fixture_client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace brivel::testing {

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts. With a limit of zero this is the one check made.
  return cond();
}

FixtureClient::FixtureClient() {
  int n = 0;
  c_ = xcb_connect(nullptr, &n);
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  screen_ = it.data;
}

FixtureClient::~FixtureClient() {
  // Windows passed to destroy() have left the list, so none is destroyed twice here.
  for (auto w : windows_) xcb_destroy_window(c_, w);
  xcb_flush(c_);
  xcb_disconnect(c_);
}

xcb_atom_t FixtureClient::atom(const char* name) {
  // The 0 is only_if_exists: a name the server does not know yet is created, so an atom of 0 means
  // that the request itself failed.
  auto r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

void FixtureClient::watch_button_presses(xcb_window_t w) {
  uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS;
  // This replaces the whole event mask this client has on the window, it does not add to it. The
  // round trip after it makes sure the mask is in force before a caller has another client click.
  xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
  sync();
}

int FixtureClient::button_presses(xcb_window_t w) {
  // Polling empties the queue for the whole connection, so presses on other windows are kept in
  // pressed_ as well; dropping them would lose them for a later call about those windows. Events
  // of other kinds are discarded. The count is cumulative and is not reset by asking.
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
    // The top bit marks events made by SendEvent; masking it off lets those count too.
    if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS)
      pressed_.push_back(reinterpret_cast<xcb_button_press_event_t*>(e)->event);
    std::free(e);
  }
  return static_cast<int>(std::count(pressed_.begin(), pressed_.end(), w));
}

xcb_window_t FixtureClient::create(const FixtureWindowSpec& s) {
  xcb_window_t w = xcb_generate_id(c_);
  // The values must stand in the order of their mask bits: back pixel comes before
  // override-redirect.
  uint32_t values[2] = {s.colour, s.override_redirect ? 1u : 0u};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, s.x, s.y, s.width, s.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  if (s.title)
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<uint32_t>(s.title->size()), s.title->data());
  if (s.type) {
    xcb_atom_t t = atom(s.type->c_str());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &t);
  }
  if (s.skip_taskbar) {
    xcb_atom_t st = atom("_NET_WM_STATE_SKIP_TASKBAR");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &st);
  }
  // With x = 100 and width = 200 the bottom span is 100 to 299, both ends included.
  if (s.strut_bottom > 0) {
    // left, right, top, bottom, then the start and end of each edge's span: the bottom's is x..x+w-1.
    uint32_t partial[12] = {0, 0, 0, s.strut_bottom, 0, 0, 0, 0, 0, 0, static_cast<uint32_t>(s.x),
                            static_cast<uint32_t>(s.x + s.width - 1)};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        partial);
    // The older property holds just the four edge widths, which are the first four entries of the
    // same array.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, partial);
  }
  if (!s.decorated) {
    uint32_t hints[5] = {2, 0, 0, 0, 0};  // flags = decorations, decorations = none
    xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, motif, motif, 32, 5, hints);
  }
  // Ask the manager to keep the requested position.
  uint32_t size_hints[18] = {};
  size_hints[0] = 1 | 2 | 4 | 8;  // USPosition | USSize | PPosition | PSize
  size_hints[1] = static_cast<uint32_t>(s.x);
  size_hints[2] = static_cast<uint32_t>(s.y);
  size_hints[3] = s.width;
  size_hints[4] = s.height;
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      size_hints);
  // Mapping comes last: the manager reads type, state, struts and hints when it takes the window
  // on, so properties set after this could be missed.
  if (s.map) xcb_map_window(c_, w);
  xcb_flush(c_);
  windows_.push_back(w);
  return w;
}

void FixtureClient::destroy(xcb_window_t w) {
  xcb_destroy_window(c_, w);
  xcb_flush(c_);
  windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
}

void FixtureClient::move_resize(xcb_window_t w, int16_t x, int16_t y, uint16_t width, uint16_t height) {
  // A negative position survives the cast: -10 becomes 0xfffffff6, and the server reads the low 16
  // bits as signed, giving -10 again. The order again follows the mask bits.
  uint32_t v[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height};
  xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
  xcb_flush(c_);
}

void FixtureClient::raise(xcb_window_t w) {
  uint32_t v = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &v);
  xcb_flush(c_);
}

void FixtureClient::iconify(xcb_window_t w) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = atom("WM_CHANGE_STATE");
  ev.data.data32[0] = 3;  // IconicState
  // Sent to the root with the substructure masks, since that is where a window manager listens;
  // the window concerned is named inside the event.
  xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c_);
}

bool FixtureClient::viewable(xcb_window_t w) {
  auto a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
  // Viewable is stricter than mapped: each ancestor must be mapped too. A window that no longer
  // exists gives no reply and counts as not viewable.
  bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return v;
}

bool FixtureClient::wait_managed(const std::vector<xcb_window_t>& ws, std::chrono::milliseconds limit) {
  xcb_atom_t list = atom("_NET_CLIENT_LIST_STACKING");
  return eventually(
      [&] {
        // The length is in 32-bit units, so up to 4096 window ids are read.
        auto r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, screen_->root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (!r) return false;
        auto* p = static_cast<xcb_window_t*>(xcb_get_property_value(r));
        // The value length is in bytes and an id takes four: 12 bytes are 3 windows.
        int n = xcb_get_property_value_length(r) / 4;
        bool all = std::all_of(ws.begin(), ws.end(), [&](xcb_window_t w) { return std::find(p, p + n, w) != p + n; });
        // p points into the reply, so it may be freed only once the search is done.
        std::free(r);
        if (!all) return false;
        // Being listed is not enough, as a manager can list a minimised window; each one must be
        // viewable in the same pass, or the next poll starts over.
        for (auto w : ws) {
          auto a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
          bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
          std::free(a);
          if (!viewable) return false;
        }
        return true;
      },
      limit);
}

void FixtureClient::set_root_string(const char* property, const std::string& value) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, atom(property), XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(value.size()), value.data());
  xcb_flush(c_);
  sync();
}

std::optional<std::string> FixtureClient::root_string(const char* property) {
  auto r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, screen_->root, atom(property), XCB_ATOM_STRING, 0, 1 << 20), nullptr);
  // An absent property has type None and gives nullopt, which keeps it apart from one that is
  // present but empty. A property of another type comes back without bytes and so reads as an
  // empty string.
  if (!r || r->type == XCB_ATOM_NONE) {
    std::free(r);
    return std::nullopt;
  }
  std::string s(static_cast<char*>(xcb_get_property_value(r)), static_cast<size_t>(xcb_get_property_value_length(r)));
  std::free(r);
  return s;
}

// The server handles a connection's requests in order, so once this reply is here all earlier ones
// have been processed. The focus itself is of no interest.
void FixtureClient::sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

}  // namespace brivel::testing
