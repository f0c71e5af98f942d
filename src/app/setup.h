#pragma once
// The set-up step: runs once on the main thread after the six windows exist and before the
// first command. Registers the three shared objects, tries to keep the overlays out of
// screen captures, builds the tray, starts the one-shot library show and registers the two
// global shortcuts.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/events.h"
#include "shell/shell_api.h"
#include "state/ui_state.h"
#include "util/result.h"

namespace brivel {

// What set-up builds that others own. Each is optional; an absent one is skipped.
struct SetupHooks {
  // Builds the RecorderController (idle, no session) around the EmitFn and registers it.
  std::function<Status(EmitFn)> register_recorder;
  // Registers a new, empty ExportState.
  std::function<Status()> register_export_state;
  // Tray actions; absent ones fall back to handle_tray_menu_event / handle_tray_icon_event.
  std::function<void(const std::string& item_id)> on_tray_menu_item;
  std::function<void(const TrayIconEvent&)> on_tray_icon_event;
  // Alt+Shift+R and Alt+Shift+E.
  std::function<void(KeyState)> on_record_shortcut;
  std::function<void(KeyState)> on_latest_project_shortcut;
  // The recorder bar's placement, for the tray's "recorder" item when no menu hook is given.
  std::function<void()> position_recorder_window;
  // The delay of the one-shot library show (tests shorten it).
  std::chrono::milliseconds library_show_delay{1500};
};

// What the commands reach: the shell, the event callback and the window-side state.
struct AppContext {
  std::shared_ptr<ShellApi> shell;
  EmitFn emit;
  SharedUiState ui;
};

Result<AppContext> setup_app(std::shared_ptr<ShellApi> shell, SetupHooks hooks);

// All or nothing over "recorder", "camera", "area-picker", "area-frame"; failures are logged.
void exclude_windows_from_capture(WindowShell& windows);

// The task posted at start-up to run after the delay: shows, unminimises and focuses "library".
void show_library_after_start(WindowShell& windows);

// The tray's default actions.
void handle_tray_icon_event(WindowShell& windows, const TrayIconEvent& event);
void handle_tray_menu_event(WindowShell& windows, MainLoop& loop, const std::string& item_id,
                            const std::function<void()>& position_recorder_window);

}  // namespace brivel
