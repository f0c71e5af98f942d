#include "windows/window_hooks.h"

#include "windows/recorder_placement.h"

namespace brivel::windows {

bool recorder_is_running(recorder::RecorderController& recorder) {
  auto state = recorder.shared()->lock();
  return state->phase.is(recorder::PhaseKind::Recording) || state->phase.is(recorder::PhaseKind::Paused);
}

void add_window_hooks(SetupHooks& hooks, std::shared_ptr<WindowShell> windows, std::shared_ptr<MainLoop> loop,
                      RecordShortcutActions record, std::function<void()> open_latest_project) {
  if (!windows || !loop) return;
  // Set-up keeps the hooks for the life of the process, and so the shell with them.
  hooks.position_recorder_window = [windows, loop] { position_recorder_window(*windows, *loop); };
  hooks.on_record_shortcut = [windows, loop, record = std::move(record)](KeyState key) {
    handle_record_shortcut(*windows, *loop, key, record);
  };
  hooks.on_latest_project_shortcut = [open = std::move(open_latest_project)](KeyState key) {
    handle_latest_project_shortcut(key, open);
  };
}

}  // namespace brivel::windows
