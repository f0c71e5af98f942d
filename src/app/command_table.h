#pragma once
// The command bodies of every subsystem bound to the shared state set-up made, in one place:
// the command table names them and each subsystem's function keeps its own signature.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/desktop_api.h"
#include "shell/main_loop.h"
#include "shell/window_shell.h"
#include "commands/command_bodies.h"
#include "export/export_services.h"
#include "export/export_state.h"
#include "recorder/audio/audio_backend.h"
#include "recorder/capture/capture_backend.h"
#include "recorder/session/controller.h"
#include "recorder/session/start_cursor_seam.h"
#include "recorder/session/stop_session.h"
#include "state/ui_state.h"
#include "windows/monitors.h"

namespace brivel::app {

struct AppServices {
  // The shell's windows and main loop; without both the window and library window commands
  // are not implemented.
  WindowShell* windows = nullptr;
  MainLoop* loop = nullptr;
  std::shared_ptr<recorder::RecorderController> recorder;
  SharedUiState ui;
  // A project's folder from its id; nothing for an unknown or invalid id.
  std::function<std::optional<std::filesystem::path>(const std::string& id)> project_dir;
  std::filesystem::path models_dir;
  // The projects folder, created when missing.
  std::function<std::filesystem::path()> projects_root;

  std::shared_ptr<exporting::ExportState> export_state;
  exporting::ExportServices export_services;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<FileOpener> opener;

  std::shared_ptr<recorder::CaptureBackend> capture;
  recorder::AudioBackendPtr audio;
  recorder::CursorSamplerStart cursor_sampler = recorder::no_op_cursor_sampler();
  recorder::FinalizeSteps finalize;
  // The monitors for the area pick and the overlays; absent: those commands find no monitor.
  std::shared_ptr<windows::MonitorProvider> monitors;
};

// The export's lookups on the library: project folders, the manifest's title, file names.
exporting::ExportServices library_export_services();

// A command whose subsystem `services` lacks answers "命令尚未实现: {name}".
std::shared_ptr<commands::CommandBodies> make_command_bodies(const AppServices& services);

// Recording seconds so far when the running recording (recording or paused) belongs to
// `project_id`. Takes the controller lock, then the clock's.
std::optional<double> recording_elapsed_for(recorder::RecorderController& recorder, const std::string& project_id);

}  // namespace brivel::app
