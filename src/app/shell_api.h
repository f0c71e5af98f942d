#pragma once
// What the core asks of the application shell. The Qt shell implements it in
// src/platform/shell; tests hand the core a fake. Every call may come from any thread:
// the shell posts window work to the main thread and never waits for it. Queries (visible,
// exists, rect, monitor) called off the main thread wait for it: never call them while holding
// a lock that the main thread may take.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

enum class KeyState { Pressed, Released };

// What happens on the tray icon itself (menu items arrive separately, by id).
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Other } kind = Kind::Other;
  enum class Button { Left, Right, Middle, None } button = Button::None;
  bool released = true;  // a click counts at the button's release
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& item_id)> on_menu_item;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

struct GlobalShortcut {
  bool alt = false, shift = false, control = false, super = false;
  char key = 0;  // an ASCII letter or digit, upper case
};

class ShellApi {
 public:
  virtual ~ShellApi() = default;

  // Queues an event for every listener of every page (FIFO, delivered on the main thread).
  virtual Status emit_event(const std::string& event, const nlohmann::json& payload) = 0;
  // Runs `task` on the main thread later; never waits.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Ends the process with `code` after flushing the log.
  virtual void exit_app(int code) = 0;

  // Window operations by label, best-effort (a failure or an unknown label is ignored).
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual bool window_visible(const std::string& label) = 0;

  // Whether a window with this label exists.
  virtual bool window_exists(const std::string& label) {
    (void)label;
    return true;
  }
  // show_window for callers that log its failure; the shell's description of the error.
  virtual Status try_show_window(const std::string& label) {
    show_window(label);
    return ok_status();
  }

  // --- Added with the Qt shell; same best-effort rule, same threading. Fakes in tests may
  // leave them as they are: the defaults do nothing and report that. ---
  // Outer position and size in physical pixels; nullopt for an unknown label.
  virtual std::optional<PhysicalRect> window_rect(const std::string&) { return std::nullopt; }
  virtual void set_window_position(const std::string&, int32_t, int32_t) {}
  virtual void set_window_size(const std::string&, uint32_t, uint32_t) {}
  virtual void set_always_on_top(const std::string&, bool) {}
  // Click-through: the window lets pointer events pass to what lies beneath.
  virtual void set_ignore_cursor_events(const std::string&, bool) {}
  // Native move / resize drags, on the main thread while a button is held; an error text otherwise.
  virtual Status start_dragging(const std::string&) { return err("不支持窗口拖动"); }
  virtual Status start_resize_dragging(const std::string&, ResizeEdge) { return err("不支持窗口调整大小"); }
  // The monitor the window is on (the one it overlaps most, else the nearest), with its work
  // area and scale from the platform's monitor layer; nullopt for an unknown label.
  virtual std::optional<MonitorGeometry> current_monitor(const std::string&) { return std::nullopt; }
  // The address of the page the window shows now; an error text when it cannot be read.
  virtual Result<std::string> window_url(const std::string&) { return err("不支持查询页面地址"); }
  // Keeps the window out of screen captures (or lets it back in). X11 has no such thing: an error.
  virtual Status set_capture_excluded(const std::string&, bool) { return err("不支持采集排除"); }
  // Whether a compositing manager runs; without one a transparent window shows black where its
  // page draws nothing. Asked afresh on each call. Shells that always composite keep the default.
  virtual bool compositing_manager_running() { return true; }
  // Restacks `label` just below `sibling` when both are shown; nothing otherwise.
  virtual void stack_below(const std::string& label, const std::string& sibling) {
    (void)label;
    (void)sibling;
  }

  // The configuration's default window icon is present.
  virtual bool has_default_icon() { return false; }
  // Builds the tray icon with its menu; it lives until the process ends. Main thread only.
  virtual Status create_tray(TraySpec) { return err("不支持托盘图标"); }
  // Asks the system for the hot key first and attaches `handler` only when it was granted.
  // Main thread only; the handler runs on the main thread.
  virtual Status register_global_shortcut(const GlobalShortcut&, std::function<void(KeyState)>) {
    return err("不支持全局热键");
  }
};

// To show the library: show, unminimise and focus, in this order.
inline void show_library(ShellApi& shell) {
  shell.show_window("library");
  shell.unminimize_window("library");
  shell.focus_window("library");
}

}  // namespace brivel
