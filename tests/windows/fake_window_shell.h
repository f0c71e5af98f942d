/*
 * Lets window commands run in memory, with no display and no waiting. Operations become lines of
 * text in one shared list, while queries are answered from public maps and flags that a test fills
 * in beforehand. Tasks posted to the main loop run inside the posting call, so their effects are
 * in the list when that call returns. A second class supplies the monitor list and cursor, and a
 * helper builds monitor entries.
 */
#pragma once
// The windows and the main loop for the window commands' tests: records window calls with their values in order,
// lets a test choose which windows exist, their outer rectangles, the recorder's monitor and
// whether a compositing manager runs.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/main_loop.h"
#include "shell/window_shell.h"
#include "windows/monitors.h"

namespace brivel::windows::testing {

// Both interfaces live in one object so that window calls and emitted events share a single order;
// a test can pass the same object for both parameters.
class FakeWindowShell : public WindowShell, public MainLoop {
 public:
  // Existence is decided by this set alone. Erase a label to make its window missing, even if
  // `rects` or `monitors` still has an entry for it.
  std::set<std::string> windows = {"library", "recorder", "area-picker", "area-frame", "camera", "annotation"};
  // Empty at the start, so a window's rectangle cannot be read until the test sets one.
  std::map<std::string, PhysicalRect> rects;
  std::map<std::string, MonitorGeometry> monitors;
  std::vector<std::string> calls;
  struct Emitted {
    std::string event;
    nlohmann::json payload;
  };
  // Holds the payloads, which `calls` leaves out: there an event shows up only as "emit " and its
  // name.
  std::vector<Emitted> emitted;

  Status emit_event(const std::string& event, const PageJson& payload) override {
    emitted.push_back({event, payload});
    calls.push_back("emit " + event);
    return {};
  }
  // Running at once means a task posted from inside another finishes before the outer one goes on,
  // which differs from a queued loop.
  void post_to_main(std::function<void()> task) override { task(); }
  // No timer here: the task runs at once.
  void post_to_main_after(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  void exit_app(int code) override { calls.push_back("exit " + std::to_string(code)); }
  Status show_window(const std::string& l) override {
    op("show", l);
    return {};
  }
  void hide_window(const std::string& l) override { op("hide", l); }
  void unminimize_window(const std::string& l) override { op("unminimize", l); }
  void focus_window(const std::string& l) override { op("focus", l); }
  bool window_visible(const std::string&) override { return false; }
  bool window_exists(const std::string& l) override { return windows.count(l) > 0; }
  // Needs both an existing window and a stored rectangle. Positions and sizes set through the
  // calls below are only logged and never change what this returns.
  std::optional<PhysicalRect> window_rect(const std::string& l) override {
    auto it = rects.find(l);
    if (!windows.count(l) || it == rects.end()) return std::nullopt;
    return it->second;
  }
  void set_window_position(const std::string& l, int32_t x, int32_t y) override {
    op("position", l, std::to_string(x) + "," + std::to_string(y));
  }
  void set_window_size(const std::string& l, uint32_t w, uint32_t h) override {
    op("size", l, std::to_string(w) + "x" + std::to_string(h));
  }
  void set_always_on_top(const std::string& l, bool on) override { op("on-top", l, on ? "true" : "false"); }
  void set_ignore_cursor_events(const std::string& l, bool on) override {
    op("click-through", l, on ? "true" : "false");
  }
  Status start_dragging(const std::string& l) override {
    op("drag", l);
    return {};
  }
  // The edge is not recorded, so tests cannot tell from `calls` which one was asked for.
  Status start_resize_dragging(const std::string& l, ResizeEdge) override {
    op("resize-drag", l);
    return {};
  }
  // The flag picks the verb, giving "exclude camera" or "include camera", and not a trailing
  // value.
  Status set_capture_excluded(const std::string& l, bool excluded) override {
    op(excluded ? "exclude" : "include", l);
    return {};
  }
  bool has_default_icon() override { return true; }
  std::optional<MonitorGeometry> current_monitor(const std::string& l) override {
    auto it = monitors.find(l);
    if (!windows.count(l) || it == monitors.end()) return std::nullopt;
    return it->second;
  }
  bool compositing = true;  // whether a compositing manager runs
  // Queries are counted here and kept out of `calls`, so a test can check how often the question
  // is asked without changing its expected call list.
  int compositing_queries = 0;
  bool compositing_manager_running() override {
    ++compositing_queries;
    return compositing;
  }
  void stack_below(const std::string& l, const std::string& sibling) override { op("stack", l, "below " + sibling); }
  // Answers with the same address for any label, whether or not the window exists.
  Result<std::string> window_url(const std::string& l) override {
    calls.push_back("url " + l);
    return std::string("brivel://localhost/area-frame");
  }

 private:
  // Like a real shell, operations on a missing window do nothing; the test sees them anyway
  // so that it can tell the commands skip them.
  void op(const std::string& what, const std::string& label, const std::string& value = "") {
    // Gives "show recorder" without a value and "position recorder 660,945" with one. Tests
    // compare these strings exactly, so a change of spacing breaks them.
    calls.push_back(what + " " + label + (value.empty() ? "" : " " + value));
  }
};

class FakeMonitors : public MonitorProvider {
 public:
  // Starts as a successful empty list; assign an error to make listing fail.
  Result<std::vector<MonitorInfo>> monitors = std::vector<MonitorInfo>{};
  std::optional<ScreenPoint> cursor;
  Result<std::vector<MonitorInfo>> list_monitors() override { return monitors; }
  std::optional<ScreenPoint> cursor_position() override { return cursor; }
};

inline MonitorInfo monitor(int64_t id, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  MonitorInfo m;
  m.id = id;
  m.rect = PhysicalRect{x, y, w, h};
  // The work area equals the full rectangle, as if no taskbar took space; a test that needs a
  // difference must change it afterwards.
  m.work_area = m.rect;
  return m;
}

}  // namespace brivel::windows::testing
