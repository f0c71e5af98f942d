#pragma once
// The test's own X client: top-level windows of known colours, titles, types and states,
// managed by the harness's openbox. Undecorated (Motif hints) so outer bounds are exact.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brivel::testing {

struct FixtureWindowSpec {
  std::optional<std::string> title;      // _NET_WM_NAME bytes; none: no title at all
  uint16_t width = 200, height = 150;
  int16_t x = 100, y = 100;
  uint32_t colour = 0xff0000;            // 0xRRGGBB background
  std::optional<std::string> type;       // e.g. "_NET_WM_WINDOW_TYPE_UTILITY"
  bool skip_taskbar = false;
  bool map = true;
  bool override_redirect = false;
  bool decorated = false;
  uint32_t strut_bottom = 0;             // reserve this many rows at the bottom (a panel's strut)
};

class FixtureClient {
 public:
  FixtureClient();
  ~FixtureClient();
  FixtureClient(const FixtureClient&) = delete;
  FixtureClient& operator=(const FixtureClient&) = delete;

  xcb_window_t create(const FixtureWindowSpec& spec);
  void destroy(xcb_window_t w);
  void move_resize(xcb_window_t w, int16_t x, int16_t y, uint16_t width, uint16_t height);
  void raise(xcb_window_t w);
  // Asks the window manager to minimise the window (ICCCM WM_CHANGE_STATE to IconicState).
  void iconify(xcb_window_t w);
  bool viewable(xcb_window_t w);
  // Waits until the window manager lists every window in `ws` (mapped and managed).
  bool wait_managed(const std::vector<xcb_window_t>& ws, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Asks for the window's button presses; button_presses counts those that arrived so far.
  void watch_button_presses(xcb_window_t w);
  int button_presses(xcb_window_t w);
  void set_root_string(const char* property, const std::string& value);
  std::optional<std::string> root_string(const char* property);
  void sync();
  xcb_connection_t* connection() const { return c_; }

 private:
  xcb_atom_t atom(const char* name);
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> windows_;
  std::vector<xcb_window_t> pressed_;  // one entry per ButtonPress seen
};

// The desktop's Xft.dpi set in the root's RESOURCE_MANAGER while this lives (an app started
// meanwhile draws at dpi / 96); the resources as they were put back after.
class ScopedXftDpi {
 public:
  ScopedXftDpi(FixtureClient& fixture, int dpi) : fixture_(fixture), old_(fixture.root_string("RESOURCE_MANAGER")) {
    fixture_.set_root_string("RESOURCE_MANAGER", "Xft.dpi:\t" + std::to_string(dpi) + "\n");
  }
  ~ScopedXftDpi() { fixture_.set_root_string("RESOURCE_MANAGER", old_.value_or("")); }
  ScopedXftDpi(const ScopedXftDpi&) = delete;
  ScopedXftDpi& operator=(const ScopedXftDpi&) = delete;

 private:
  FixtureClient& fixture_;
  std::optional<std::string> old_;
};

// Polls `cond` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace brivel::testing
