#pragma once
// The shell's windows, by label. Every call may come from any thread: the shell posts window
// work to the main thread and never waits for it. Queries (visible, exists, rect, monitor, url)
// called off the main thread wait for it: never call them while holding a lock that the main
// thread may take. Operations are best-effort: a failure or an unknown label is ignored.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/window_labels.h"
#include "util/result.h"

namespace brivel {

struct PhysicalRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// A window's monitor: its whole rectangle and work area in physical pixels, and its scale.
struct MonitorGeometry {
  PhysicalRect rect;
  PhysicalRect work_area;
  double scale = 1.0;
};

// Where a resize drag starts from.
enum class ResizeEdge { Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Shows the window; the shell's description of the error when it cannot (no such window). A
  // caller that passes over a failure says so with (void).
  virtual Status show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual bool window_visible(const std::string& label) = 0;
  // Whether a window with this label exists.
  virtual bool window_exists(const std::string& label) = 0;

  // Outer position and size in physical pixels; nullopt for an unknown label.
  virtual std::optional<PhysicalRect> window_rect(const std::string& label) = 0;
  virtual void set_window_position(const std::string& label, int32_t x, int32_t y) = 0;
  virtual void set_window_size(const std::string& label, uint32_t width, uint32_t height) = 0;
  virtual void set_always_on_top(const std::string& label, bool on_top) = 0;
  // Click-through: the window lets pointer events pass to what lies beneath.
  virtual void set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
  // Native move / resize drags, on the main thread while a button is held; an error text otherwise.
  virtual Status start_dragging(const std::string& label) = 0;
  virtual Status start_resize_dragging(const std::string& label, ResizeEdge edge) = 0;
  // The monitor the window is on (the one it overlaps most, else the nearest), with its work
  // area and scale from the platform's monitor layer; nullopt for an unknown label.
  virtual std::optional<MonitorGeometry> current_monitor(const std::string& label) = 0;
  // The address of the page the window shows now; an error text when it cannot be read.
  virtual Result<std::string> window_url(const std::string& label) = 0;
  // Keeps the window out of display and area captures (or lets it back in); an error where the
  // platform cannot (on X11: no Composite extension, or a root that is not 32-bit BGRX).
  virtual Status set_capture_excluded(const std::string& label, bool excluded) = 0;
  // Whether a compositing manager runs; without one a transparent window shows black where its
  // page draws nothing. Asked afresh on each call.
  virtual bool compositing_manager_running() = 0;
  // Restacks `label` just below `sibling` when both are shown; nothing otherwise.
  virtual void stack_below(const std::string& label, const std::string& sibling) = 0;
  // The configuration's default window icon is present.
  virtual bool has_default_icon() = 0;
};

// To show the library: show, unminimise and focus, in this order.
inline void show_library(WindowShell& windows) {
  (void)windows.show_window(kLibraryWindow);  // a missing library window is passed over
  windows.unminimize_window(kLibraryWindow);
  windows.focus_window(kLibraryWindow);
}

}  // namespace brivel
