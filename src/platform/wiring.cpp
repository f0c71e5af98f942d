// The core's headers come before any Qt header: Qt defines "emit" as a macro.
#include "app/command_table.h"
#include "app/quit.h"
#include "app/stop_recording.h"
#include "recorder/finalize/finalize.h"
#include "recorder/finalize/recover.h"
#include "app/setup.h"
#include "export/export_commands.h"
#include "library_files/listing.h"
#include "library_files/recorder_manifest_codec.h"
#include "windows/recorder_placement.h"
#include "windows/shortcut_actions.h"
#include "app/recorder_running.h"
#include "commands/dispatcher.h"
#include "library_files/project_dirs.h"
#include "platform/wiring.h"
#include "log/log.h"

#include <QWidget>

#include "platform/desktop/media_scheme_handler.h"
#include "platform/desktop/qt_dialogs.h"
#include "platform/desktop/qt_file_opener.h"
#include "platform/pipewire/stream_cursor.h"
#include "platform/portal/portal_capture_backend.h"
#include "platform/pulse/pulse_audio_backend.h"
#include "platform/shell/export_socket.h"
#include "platform/shell/qt_shell.h"
#include "platform/shell/shell_window.h"
#include "platform/x11/cursor_input.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_monitors.h"

namespace brivel::platform {
namespace {

// What set-up registers, kept for the command handler that is built right after it.
struct Registered {
  std::shared_ptr<recorder::RecorderController> recorder;
  std::shared_ptr<exporting::ExportState> export_state;
  std::shared_ptr<ShellApi> shell;
  SharedUiState ui;
  recorder::FinalizeSteps finalize;
};

}  // namespace

ShellWiring make_app_wiring() {
  auto registered = std::make_shared<Registered>();
  registered->finalize = recorder::finalize_steps();
  ShellWiring wiring;
  wiring.app.hooks.register_recorder = [registered](EmitFn emit_fn) -> Status {
    // Before any page can list the projects, so a recovered recording is listed with them.
    recorder::recover_interrupted_recordings(library::projects_root(), recorder::MediaTools::resolve());
    registered->recorder = std::make_shared<recorder::RecorderController>(
        [emit_fn](const std::string& event, const PageJson& payload) { (*emit_fn)(event, payload); });
    // A recording whose encoder or sound writer ended early (a full disk, ffmpeg gone) stops
    // as a stop does.
    std::weak_ptr<Registered> weak = registered;
    registered->recorder->set_self_stop([weak](recorder::StopCause cause) {
      if (auto r = weak.lock(); r && r->recorder)
        (void)app::stop_recording_session(r->shell.get(), *r->recorder, r->finalize, cause);
    });
    return {};
  };
  wiring.app.hooks.register_export_state = [registered]() -> Status {
    registered->export_state = std::make_shared<exporting::ExportState>();
    return {};
  };

  // Quitting never loses a recording or leaves an export's temporary file behind.
  wiring.app.hooks.on_tray_menu_item = [registered](const std::string& id) {
    ShellApi* shell = registered->shell.get();
    if (!shell) return;
    if (id != "quit") {
      handle_tray_menu_event(*shell, *shell, id, [shell] { windows::position_recorder_window(*shell, *shell); });
      return;
    }
    app::QuitDeps deps;
    deps.loop = shell;
    deps.recorder = registered->recorder;
    deps.finalize = registered->finalize;
    if (auto state = registered->export_state) deps.abort_export = [state] { (void)exporting::abort_export(*state); };
    app::quit_when_settled(deps);
  };

  wiring.app.hooks.position_recorder_window = [registered] {
    if (registered->shell) windows::position_recorder_window(*registered->shell, *registered->shell);
  };
  // Alt+Shift+R stops a running recording (without hiding the annotation) or shows the bar.
  wiring.app.hooks.on_record_shortcut = [registered](KeyState key) {
    if (!registered->shell || !registered->recorder) return;
    windows::RecordShortcutActions actions;
    actions.recording_active = [registered] { return app::recorder_is_running(*registered->recorder); };
    actions.stop_recording = [registered] {
      (void)recorder::stop_recorder_session(*registered->recorder, registered->finalize);
    };
    windows::handle_record_shortcut(*registered->shell, *registered->shell, key, actions);
  };
  wiring.app.hooks.on_latest_project_shortcut = [registered](KeyState key) {
    windows::handle_latest_project_shortcut(key, [registered] {
      if (registered->shell && registered->ui)
        library::open_latest_project(*registered->shell, *registered->shell, *registered->ui,
                                     library::projects_root(), library::recorder_manifest_codec());
    });
  };

  wiring.app.make_command_handler = [registered](const AppContext& ctx) -> CommandHandler {
    registered->shell = ctx.shell;
    registered->ui = ctx.ui;
    app::AppServices s;
    s.windows = ctx.shell.get();
    s.loop = ctx.shell.get();
    s.recorder = registered->recorder;
    s.ui = ctx.ui;
    s.project_dir = [](const std::string& id) { return library::project_dir_by_id(id); };
    s.models_dir = library::models_dir();
    s.projects_root = [] { return library::projects_root(); };
    s.export_state = registered->export_state;
    s.export_services = app::library_export_services();
    s.export_services.open_frame_endpoint = open_qt_frame_endpoint;
    auto* qt_shell = dynamic_cast<QtShell*>(ctx.shell.get());
    s.dialogs = std::make_shared<QtDialogs>([qt_shell](const std::string& label) -> QWidget* {
      return qt_shell ? qt_shell->window(label) : nullptr;
    });
    s.opener = std::make_shared<QtFileOpener>();
    // Display captures keep out the windows that set-up excluded through the shell.
    auto x11_capture =
        std::make_shared<::brivel::x11::X11CaptureBackend>(qt_shell ? qt_shell->capture_exclusions() : nullptr);
    s.capture = x11_capture;
    s.cursor_sampler = recorder::pointer_cursor_sampler(::brivel::x11::x11_pointer_factory());
    // On Wayland an X11 grab of the screen reads black: displays go through the desktop's portal.
    if (portal::is_wayland_session()) {
      auto cursor = std::make_shared<pipewire::StreamCursor>();
      s.capture = std::make_shared<portal::PortalCaptureBackend>(x11_capture, cursor);
      s.cursor_sampler = recorder::pointer_cursor_sampler(
          pipewire::stream_cursor_pointer_factory(cursor, ::brivel::x11::x11_pointer_factory()));
      LOG_DEBUG("brivel_lib::recorder::portal", "Wayland 会话：显示器与选区经桌面的屏幕共享门户录制");
    }
    s.monitors = std::make_shared<::brivel::x11::X11MonitorProvider>();
    if (qt_shell) qt_shell->set_monitor_provider(s.monitors);  // the bar's placement uses it too
    s.audio = pulse::make_pulse_audio_backend();
    s.finalize = registered->finalize;

    std::shared_ptr<commands::CommandBodies> bodies = app::make_command_bodies(s);
    auto runner = commands::thread_per_task_runner();
    auto keep = std::make_shared<app::AppServices>(s);  // the bodies point at these objects
    return [bodies, runner, keep](const std::string& label, const std::string& command, nlohmann::json args,
                                  CommandReply reply) {
      commands::CommandCall call{command, std::move(args), label};
      if (!commands::dispatch_command(call, reply, bodies, runner))
        reply(err(commands::command_not_found_message(command)));
    };
  };

  // One handler for the whole process, asked for the projects folder on every request.
  auto* media = new ProjectMediaHandler([] { return library::projects_root(); });
  wiring.media = [media](QWebEngineUrlRequestJob* job) { media->requestStarted(job); };
  return wiring;
}

}  // namespace brivel::platform
