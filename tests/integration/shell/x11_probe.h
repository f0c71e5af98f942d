#pragma once
// Small read-only looks at the X server for the shell's tests: windows by title, their map
// state, EWMH state, Motif decorations and size hints, and key grabs of our own.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brivel::testing {

class X11Probe {
 public:
  X11Probe();
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;
  bool ok() const { return c_ && !xcb_connection_has_error(c_); }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  // Every window (at any depth) whose _NET_WM_NAME is `title`.
  std::vector<xcb_window_t> windows_titled(const std::string& title);
  bool viewable(xcb_window_t w);
  std::vector<std::string> net_wm_state(xcb_window_t w);
  std::optional<uint32_t> motif_decorations(xcb_window_t w);  // nullopt: no hint
  struct SizeHints {
    int32_t min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    bool has_min = false, has_max = false;
  };
  SizeHints size_hints(xcb_window_t w);
  // Where the window's top-left corner lies on the root, and its size (border excluded).
  struct RootRect {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
  };
  std::optional<RootRect> root_rect(xcb_window_t w);
  bool override_redirect(xcb_window_t w);
  // Whether the window's input shape takes the pointer at this point of the root (a window
  // whose input shape was never set takes it everywhere inside it).
  bool input_shape_takes(xcb_window_t w, int32_t root_x, int32_t root_y);
  // Where the window's top-level ancestor (its frame, or itself) lies among the root's
  // children, bottom first; -1 when it cannot be found.
  int stack_position(xcb_window_t w);
  // A CARDINAL list property of the root (e.g. _NET_WORKAREA); none when absent.
  std::optional<std::vector<uint32_t>> root_cardinals(const char* property);
  // Asks the window to close, as a title bar's close button does (WM_DELETE_WINDOW).
  void request_close(xcb_window_t w);
  // Tries a passive grab of Alt+Shift+<letter> on the root; true when granted.
  bool grab_alt_shift(char lower_letter);
  void ungrab_alt_shift(char lower_letter);

 private:
  xcb_atom_t atom(const char* name);
  std::string atom_name(xcb_atom_t a);
  std::optional<uint8_t> keycode_of(char lower_letter);
  void walk(xcb_window_t w, const std::string& title, std::vector<xcb_window_t>& out);
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace brivel::testing
