#pragma once
// What the global shortcuts do. Both act on the key press only and report nothing back.
#include <functional>

#include "shell/main_loop.h"
#include "shell/tray_shell.h"
#include "shell/window_shell.h"

namespace brivel::windows {

struct RecordShortcutActions {
  // The recorder's phase is recording or paused (read under the controller lock, released after).
  std::function<bool()> recording_active;
  // Stops the running recording; its outcome is ignored. Absent until the stop is wired:
  // while recording the shortcut then does nothing.
  std::function<void()> stop_recording;
};

// Alt+Shift+R: stops a running or paused recording (the annotation overlay stays), else places
// and shows the recorder bar (the library stays visible).
void handle_record_shortcut(WindowShell& windows, MainLoop& loop, KeyState key, const RecordShortcutActions& actions);

// Alt+Shift+E: opens the newest project in the library (nothing with an empty library).
void handle_latest_project_shortcut(KeyState key, const std::function<void()>& open_latest_project);

}  // namespace brivel::windows
