/*
 * Brings the application up on a given shell: the hooks register the shared objects, then come the
 * capture exclusion, the tray, the delayed library show and the two shortcuts. A failing hook, a
 * missing icon or a failing tray ends set-up with an error, while a refused shortcut is only
 * logged. The default tray callbacks lead back to the two handlers here.
 */
#include "app/setup.h"

#include <vector>

#include "log/log.h"
#include "shell/window_labels.h"

namespace brivel {
namespace {

constexpr const char* kShortcutWarning = "全局热键注册失败（录制仍可用悬浮条控制）: ";

}  // namespace

void exclude_windows_from_capture(WindowShell& windows) {
  static const char* const kOverlays[] = {kRecorderWindow, kCameraWindow, kAreaPickerWindow, kAreaFrameWindow};
  std::vector<std::string> excluded;
  for (const char* label : kOverlays) {
    // A window that does not exist is passed over and does not count as a failure.
    if (!windows.window_exists(label)) continue;
    if (windows.set_capture_excluded(label, true)) {
      excluded.emplace_back(label);
      continue;
    }
    LOG_WARN("brivel_lib::windows", std::string("窗口 ") + label + " 设置采集排除失败（可能是不支持的 Windows 版本）");
    // Undo what this call has done so far. If the recorder and camera windows were excluded and
    // the area picker fails, both are let back in and the area frame is never tried.
    for (const auto& done : excluded) {
      if (windows.window_exists(done)) (void)windows.set_capture_excluded(done, false);
    }
    return;
  }
}

void show_library_after_start(WindowShell& windows) {
  if (!windows.window_exists(kLibraryWindow)) return;
  show_library(windows);
  LOG_DEBUG("brivel_lib::shell", "启动后已显示媒体库");
}

void handle_tray_icon_event(WindowShell& windows, const TrayIconEvent& event) {
  if (event.kind != TrayIconEvent::Kind::Click || event.button != TrayIconEvent::Button::Left || !event.released)
    return;
  if (windows.window_exists(kLibraryWindow)) show_library(windows);
}

void handle_tray_menu_event(WindowShell& windows, MainLoop& loop, const std::string& item_id,
                            const std::function<void()>& position_recorder_window) {
  if (item_id == "quit") {
    loop.exit_app(0);
  } else if (item_id == "recorder") {
    if (position_recorder_window) position_recorder_window();
  } else if (item_id == "library") {
    if (windows.window_exists(kLibraryWindow)) show_library(windows);
  }
}

Result<AppContext> setup_app(std::shared_ptr<ShellApi> shell, SetupHooks hooks) {
  AppContext ctx;
  ctx.shell = shell;
  ctx.emit = make_emit_fn(shell);

  // The recorder is built around the emit callback, so that has to be made first.
  if (hooks.register_recorder) {
    BRIVEL_TRY(hooks.register_recorder(ctx.emit));
  }
  ctx.ui = std::make_shared<UiState>();
  if (hooks.register_export_state) {
    BRIVEL_TRY(hooks.register_export_state());
  }

  exclude_windows_from_capture(*shell);

  if (!shell->has_default_icon()) return err("应用图标缺失");
  TraySpec tray;
  tray.id = "main";
  tray.tooltip = "映川 · 演示录屏";
  tray.items = {{"library", "打开媒体库"}, {"recorder", "显示录制栏"}, {"quit", "退出映川"}};
  ShellApi* raw = shell.get();  // the shell outlives the tray: both live until the process ends
  if (hooks.on_tray_menu_item) {
    tray.on_menu_item = hooks.on_tray_menu_item;
  } else {
    // The shell is passed twice because it serves the handler both as the windows and as the main
    // loop.
    tray.on_menu_item = [raw, place = hooks.position_recorder_window](const std::string& id) {
      handle_tray_menu_event(*raw, *raw, id, place);
    };
  }
  if (hooks.on_tray_icon_event) {
    tray.on_icon_event = hooks.on_tray_icon_event;
  } else {
    tray.on_icon_event = [raw](const TrayIconEvent& e) { handle_tray_icon_event(*raw, e); };
  }
  BRIVEL_TRY(shell->create_tray(std::move(tray)));

  // This task holds the shared pointer itself, so the shell cannot go away before the delay is
  // over.
  shell->post_to_main_after(hooks.library_show_delay, [shell] { show_library_after_start(*shell); });

  // Without a hook the hot key is still claimed, with a handler that does nothing.
  auto noop = [](KeyState) {};
  auto record = hooks.on_record_shortcut ? hooks.on_record_shortcut : noop;
  auto latest = hooks.on_latest_project_shortcut ? hooks.on_latest_project_shortcut : noop;
  // A refusal here ends set-up successfully but early: the second shortcut is then not tried and
  // the flag below is not raised by this call.
  if (Status s = shell->register_global_shortcut({.alt = true, .shift = true, .key = 'R'}, record); !s) {
    LOG_WARN("brivel_lib", kShortcutWarning + s.error());
    return ctx;
  }
  // Speaks for the record shortcut alone; it stays true when the second one is refused.
  ctx.ui->record_shortcut_registered.store(true);
  if (Status s = shell->register_global_shortcut({.alt = true, .shift = true, .key = 'E'}, latest); !s)
    LOG_WARN("brivel_lib", kShortcutWarning + s.error());
  return ctx;
}

}  // namespace brivel
