#include "windows/window_helpers.h"

#include "app/events.h"

namespace brivel::windows {

void fit_window_to_monitor(ShellApi& shell, MonitorProvider& monitors, const std::string& label) {
  auto monitor = monitor_under_cursor(monitors);
  if (!monitor) return;
  shell.set_window_position(label, monitor->rect.x, monitor->rect.y);
  shell.set_window_size(label, monitor->rect.width, monitor->rect.height);
}

void hide_area_frame_window(ShellApi& shell) {
  if (!shell.window_exists("area-frame")) return;
  (void)emit_event_checked(shell, "area-frame://hide", nullptr);
  shell.hide_window("area-frame");
}

void hide_annotation_window(ShellApi& shell) {
  if (shell.window_exists("annotation")) shell.hide_window("annotation");
}

void hide_area_picker_window(ShellApi& shell) {
  if (shell.window_exists("area-picker")) shell.hide_window("area-picker");
}

}  // namespace brivel::windows
