#include "app/setup.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "log/log.h"

namespace brivel {
namespace {

constexpr const char* kShortcutWarning = "全局热键注册失败（录制仍可用悬浮条控制）: ";

}  // namespace

void exclude_windows_from_capture(WindowShell& windows) {
  static const char* const kOverlays[] = {"recorder", "camera", "area-picker", "area-frame"};
  std::vector<std::string> excluded;
  for (const char* label : kOverlays) {
    if (!windows.window_exists(label)) continue;
    if (windows.set_capture_excluded(label, true)) {
      excluded.emplace_back(label);
      continue;
    }
    LOG_WARN("brivel_lib::windows", std::string("窗口 ") + label + " 设置采集排除失败（可能是不支持的 Windows 版本）");
    for (const auto& done : excluded) {
      if (windows.window_exists(done)) (void)windows.set_capture_excluded(done, false);
    }
    return;
  }
}

void show_library_after_start(const std::shared_ptr<WindowShell>& windows, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (!windows->window_exists("library")) return;
  show_library(*windows);
  LOG_DEBUG("brivel_lib::shell", "启动后已显示媒体库");
}

void handle_tray_icon_event(WindowShell& windows, const TrayIconEvent& event) {
  if (event.kind != TrayIconEvent::Kind::Click || event.button != TrayIconEvent::Button::Left || !event.released)
    return;
  if (windows.window_exists("library")) show_library(windows);
}

void handle_tray_menu_event(WindowShell& windows, MainLoop& loop, const std::string& item_id,
                            const std::function<void()>& position_recorder_window) {
  if (item_id == "quit") {
    loop.exit_app(0);
  } else if (item_id == "recorder") {
    if (position_recorder_window) position_recorder_window();
  } else if (item_id == "library") {
    if (windows.window_exists("library")) show_library(windows);
  }
}

Result<AppContext> setup_app(std::shared_ptr<ShellApi> shell, SetupHooks hooks) {
  AppContext ctx;
  ctx.shell = shell;
  ctx.emit = make_emit_fn(shell);

  if (hooks.register_recorder) {
    Status s = hooks.register_recorder(ctx.emit);
    if (!s) return std::move(s).take_error();
  }
  ctx.ui = std::make_shared<UiState>();
  if (hooks.register_export_state) {
    Status s = hooks.register_export_state();
    if (!s) return std::move(s).take_error();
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
    tray.on_menu_item = [raw, place = hooks.position_recorder_window](const std::string& id) {
      handle_tray_menu_event(*raw, *raw, id, place);
    };
  }
  if (hooks.on_tray_icon_event) {
    tray.on_icon_event = hooks.on_tray_icon_event;
  } else {
    tray.on_icon_event = [raw](const TrayIconEvent& e) { handle_tray_icon_event(*raw, e); };
  }
  if (Status s = shell->create_tray(std::move(tray)); !s) return std::move(s).take_error();

  try {
    std::thread([shell, delay = hooks.library_show_delay] { show_library_after_start(shell, delay); }).detach();
  } catch (const std::exception& e) {
    return err(e.what());
  }

  auto noop = [](KeyState) {};
  auto record = hooks.on_record_shortcut ? hooks.on_record_shortcut : noop;
  auto latest = hooks.on_latest_project_shortcut ? hooks.on_latest_project_shortcut : noop;
  if (Status s = shell->register_global_shortcut({.alt = true, .shift = true, .key = 'R'}, record); !s) {
    LOG_WARN("brivel_lib", kShortcutWarning + s.error());
    return ctx;
  }
  if (Status s = shell->register_global_shortcut({.alt = true, .shift = true, .key = 'E'}, latest); !s)
    LOG_WARN("brivel_lib", kShortcutWarning + s.error());
  return ctx;
}

}  // namespace brivel
