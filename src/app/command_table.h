#pragma once
// Wires the command bodies of every subsystem to the shared state set-up made, in one
// place: the dispatcher stays a pure table and each body keeps its own signature.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell_api.h"
#include "commands/command_bodies.h"
#include "recorder/controller.h"
#include "state/ui_state.h"
#include "windows/monitors.h"

namespace brivel::app {

struct AppServices {
  ShellApi* shell = nullptr;
  std::shared_ptr<recorder::RecorderController> recorder;
  SharedUiState ui;
  // A project's folder from its id; nothing for an unknown or invalid id.
  std::function<std::optional<std::filesystem::path>(const std::string& id)> project_dir;
  std::filesystem::path models_dir;
  // The monitors for the area pick and the overlays; absent: those commands find no monitor.
  std::shared_ptr<windows::MonitorProvider> monitors;
};

commands::CommandBodies make_command_bodies(const AppServices& services);

// Recording seconds so far when the running recording (recording or paused) belongs to
// `project_id`. Takes the controller lock, then the clock's.
std::optional<double> recording_elapsed_for(recorder::RecorderController& recorder, const std::string& project_id);

}  // namespace brivel::app
