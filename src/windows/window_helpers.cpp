/*
 * Shared window steps: one lays a window over the cursor's monitor, the others hide a window once
 * it is known to exist.
 */
#include "windows/window_helpers.h"

#include "shell/events.h"
#include "shell/window_labels.h"

namespace brivel::windows {

// Does not check that the window exists, unlike the hide functions below.
void fit_window_to_monitor(WindowShell& windows, MonitorProvider& monitors, const std::string& label) {
  auto monitor = monitor_under_cursor(monitors);
  if (!monitor) return;
  windows.set_window_position(label, monitor->rect.x, monitor->rect.y);
  windows.set_window_size(label, monitor->rect.width, monitor->rect.height);
}

void hide_area_frame_window(WindowShell& windows, MainLoop& loop) {
  // Checked before the event, so a missing frame sends none, whereas hide_camera emits either way.
  if (!windows.window_exists(kAreaFrameWindow)) return;
  (void)emit_event_checked(loop, "area-frame://hide", nullptr);
  windows.hide_window(kAreaFrameWindow);
}

void hide_annotation_window(WindowShell& windows) {
  if (windows.window_exists(kAnnotationWindow)) windows.hide_window(kAnnotationWindow);
}

void hide_area_picker_window(WindowShell& windows) {
  if (windows.window_exists(kAreaPickerWindow)) windows.hide_window(kAreaPickerWindow);
}

}  // namespace brivel::windows
