/*
 * Turns global shortcut key events into calls on the supplied actions or the recorder bar,
 * ignoring all but presses.
 */
#include "windows/shortcut_actions.h"

#include "windows/recorder_placement.h"

namespace brivel::windows {

void handle_record_shortcut(WindowShell& windows, MainLoop& loop, KeyState key, const RecordShortcutActions& actions) {
  if (key != KeyState::Pressed) return;
  // An unset query counts as not recording, so the bar is shown.
  if (actions.recording_active && actions.recording_active()) {
    if (actions.stop_recording) actions.stop_recording();
    return;
  }
  position_recorder_window(windows, loop);
}

void handle_latest_project_shortcut(KeyState key, const std::function<void()>& open_latest_project) {
  if (key != KeyState::Pressed) return;
  if (open_latest_project) open_latest_project();
}

}  // namespace brivel::windows
