#include "windows/window_commands.h"

#include <optional>
#include <string>

#include "shell/events.h"
#include "log/log.h"
#include "shell/window_labels.h"
#include "windows/recorder_placement.h"
#include "windows/window_helpers.h"

namespace brivel::windows {
namespace {

constexpr const char* kLog = "brivel_lib::windows";

void bring_forward(WindowShell& windows, const std::string& label) {
  (void)windows.show_window(label);  // the callers have checked that it exists
  windows.set_always_on_top(label, true);
  windows.focus_window(label);
}

WindowAnswer null_answer() { return PageJson(nullptr); }

// Without a compositing manager X shows a transparent window's premultiplied pixels over
// black: the picker would black the display out, and the annotation overlay would record
// black around its ink. Refused, with the reason.
constexpr const char* kPickerNeedsCompositor = "没有运行中的合成管理器（如 xcompmgr、picom），无法显示透明的选区窗口";
constexpr const char* kAnnotationNeedsCompositor = "没有运行中的合成管理器（如 xcompmgr、picom），无法显示透明的标注窗口";

// The display the picker window covers: the drag happened there, wherever the cursor is now.
// The cursor's display only when the picker's rectangle cannot be read.
std::optional<MonitorInfo> picker_display(WindowShell& windows, MonitorProvider& monitors) {
  if (auto rect = windows.window_rect(kAreaPickerWindow)) {
    auto list = monitors.list_monitors();
    if (!list) return std::nullopt;
    auto i = monitor_index_of_window(*list, *rect);
    if (!i) return std::nullopt;
    return (*list)[*i];
  }
  return monitor_under_cursor(monitors);
}

}  // namespace

WindowAnswer show_recorder(WindowShell& windows, MainLoop& loop) {
  if (windows.window_exists(kLibraryWindow)) windows.hide_window(kLibraryWindow);
  position_recorder_window(windows, loop);
  return null_answer();
}

WindowAnswer hide_recorder(WindowShell& windows) {
  if (windows.window_exists(kRecorderWindow)) windows.hide_window(kRecorderWindow);
  return null_answer();
}

WindowAnswer show_camera(WindowShell& windows, MainLoop& loop) {
  if (windows.window_exists(kCameraWindow)) bring_forward(windows, kCameraWindow);
  (void)emit_event_checked(loop, "camera://visibility", {{"visible", true}});
  return null_answer();
}

WindowAnswer hide_camera(WindowShell& windows, MainLoop& loop) {
  if (windows.window_exists(kCameraWindow)) windows.hide_window(kCameraWindow);
  (void)emit_event_checked(loop, "camera://visibility", {{"visible", false}});
  return null_answer();
}

WindowAnswer start_annotation(WindowShell& windows, MonitorProvider& monitors) {
  if (!windows.window_exists(kAnnotationWindow)) return null_answer();
  if (!windows.compositing_manager_running()) {
    LOG_WARN(kLog, kAnnotationNeedsCompositor);
    return err(kAnnotationNeedsCompositor);
  }
  fit_window_to_monitor(windows, monitors, kAnnotationWindow);
  bring_forward(windows, kAnnotationWindow);
  return null_answer();
}

WindowAnswer stop_annotation(WindowShell& windows) {
  hide_annotation_window(windows);
  return null_answer();
}

WindowAnswer pick_capture_area(WindowShell& windows, MainLoop& loop, MonitorProvider& monitors) {
  if (!windows.window_exists(kAreaPickerWindow)) return null_answer();
  if (!windows.compositing_manager_running()) {
    LOG_WARN(kLog, kPickerNeedsCompositor);
    position_recorder_window(windows, loop);  // the bar hid itself before it asked
    return err(kPickerNeedsCompositor);
  }
  fit_window_to_monitor(windows, monitors, kAreaPickerWindow);
  bring_forward(windows, kAreaPickerWindow);  // the focus lets the page receive Esc
  // The frame of an earlier pick is unmanaged and lies above every managed window: kept just
  // below the picker, it no longer dims the new band and still covers the rest.
  windows.stack_below(kAreaFrameWindow, kAreaPickerWindow);
  return null_answer();
}

WindowAnswer cancel_area_pick(WindowShell& windows, MainLoop& loop) {
  hide_area_picker_window(windows);
  (void)emit_event_checked(loop, "area://cancelled", nullptr);
  position_recorder_window(windows, loop);
  return null_answer();
}

WindowAnswer accept_picked_area(WindowShell& windows, MainLoop& loop, MonitorProvider& monitors, UiState& ui,
                                uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  auto picked_on = picker_display(windows, monitors);
  if (!picked_on) return err("无法确定光标所在显示器");
  std::string source_id = "display:" + std::to_string(picked_on->id);
  ui.area_selection.replace(AreaSelection{source_id, x, y, width, height});
  (void)emit_event_checked(loop, "area://picked",
                           {{"sourceId", source_id}, {"x", x}, {"y", y}, {"width", width}, {"height", height}});
  hide_area_picker_window(windows);

  // The frame goes over the display the area was picked on.
  if (windows.window_exists(kAreaFrameWindow)) {
    const std::string frame = kAreaFrameWindow;
    windows.set_window_position(frame, picked_on->rect.x, picked_on->rect.y);
    windows.set_window_size(frame, picked_on->rect.width, picked_on->rect.height);
    (void)windows.show_window(frame);  // it exists: checked above
    windows.set_always_on_top(frame, true);
    (void)emit_event_checked(loop, "area-frame://show", {{"x", x}, {"y", y}, {"width", width}, {"height", height}});
    windows.set_ignore_cursor_events(frame, true);  // clicks pass through to the windows beneath
    if (auto url = windows.window_url(frame)) {
      LOG_DEBUG(kLog, "area-frame url = " + *url);
    } else {
      LOG_DEBUG(kLog, "area-frame url err = " + url.error());
    }
    ui.pending_frame_rect.replace(FrameRect{x, y, width, height});
  }
  position_recorder_window(windows, loop);
  return null_answer();
}

WindowAnswer take_area_frame(WindowShell& windows, UiState& ui) {
  LOG_INFO(kLog, "take_area_frame 被调用");
  auto rect = ui.pending_frame_rect.take();
  if (!rect) return null_answer();
  if (windows.window_exists(kAreaFrameWindow)) (void)windows.show_window(kAreaFrameWindow);
  return PageJson::array({rect->x, rect->y, rect->width, rect->height});
}

WindowAnswer hide_area_frame(WindowShell& windows, MainLoop& loop) {
  hide_area_frame_window(windows, loop);
  return null_answer();
}

}  // namespace brivel::windows
