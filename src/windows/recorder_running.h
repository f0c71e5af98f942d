#pragma once
// The set-up hooks that belong to the windows: the tray's "recorder" item and the two global
// shortcuts. Filled once the shell exists, before setup_app installs the tray and shortcuts.
#include <functional>
#include <memory>

#include "app/setup.h"
#include "recorder/session/controller.h"
#include "windows/shortcut_actions.h"

namespace brivel::windows {

// The recorder's phase is recording or paused; the controller lock is held only for the read.
bool recorder_is_running(recorder::RecorderController& recorder);

// Sets hooks.position_recorder_window, on_record_shortcut and on_latest_project_shortcut.
// The tray's menu and icon hooks are left to set-up's defaults, which already do what the
// tray needs ("recorder" goes through position_recorder_window).
void add_window_hooks(SetupHooks& hooks, std::shared_ptr<WindowShell> windows, std::shared_ptr<MainLoop> loop,
                      RecordShortcutActions record, std::function<void()> open_latest_project);

}  // namespace brivel::windows
