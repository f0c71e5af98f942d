#include "app/command_table.h"

#include "captions/caption_commands.h"
#include "commands/recorder_commands.h"
#include "recorder/camera_file.h"
#include "windows/window_commands.h"

namespace brivel::app {
namespace {

// Stands in for a missing provider: no cursor, no monitors.
class NoMonitors : public windows::MonitorProvider {
 public:
  Result<std::vector<windows::MonitorInfo>> list_monitors() override { return std::vector<windows::MonitorInfo>{}; }
  std::optional<windows::ScreenPoint> cursor_position() override { return std::nullopt; }
};

void wire_window_commands(commands::CommandBodies& b, ShellApi* shell, std::shared_ptr<windows::MonitorProvider> mon,
                          SharedUiState ui) {
  if (!shell) return;
  if (!mon) mon = std::make_shared<NoMonitors>();
  b.show_recorder = [shell] { return windows::show_recorder(*shell); };
  b.hide_recorder = [shell] { return windows::hide_recorder(*shell); };
  b.show_camera = [shell] { return windows::show_camera(*shell); };
  b.hide_camera = [shell] { return windows::hide_camera(*shell); };
  b.start_annotation = [shell, mon] { return windows::start_annotation(*shell, *mon); };
  b.stop_annotation = [shell] { return windows::stop_annotation(*shell); };
  b.pick_capture_area = [shell, mon] { return windows::pick_capture_area(*shell, *mon); };
  b.cancel_area_pick = [shell] { return windows::cancel_area_pick(*shell); };
  b.complete_area_pick = [shell, mon, ui](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return windows::accept_picked_area(*shell, *mon, *ui, x, y, w, h);
  };
  b.take_area_frame = [shell, ui] { return windows::take_area_frame(*shell, *ui); };
  b.hide_area_frame = [shell] { return windows::hide_area_frame(*shell); };
}

}  // namespace

using commands::Answer;
using nlohmann::json;

std::optional<double> recording_elapsed_for(recorder::RecorderController& rec, const std::string& project_id) {
  auto state = rec.shared()->lock();
  if (!state->session || state->session->project_id != project_id) return std::nullopt;
  if (!state->phase.is(recorder::PhaseKind::Recording) && !state->phase.is(recorder::PhaseKind::Paused))
    return std::nullopt;
  return state->session->clock->elapsed_seconds();
}

commands::CommandBodies make_command_bodies(const AppServices& s) {
  commands::CommandBodies b;
  auto rec = s.recorder;
  auto ui = s.ui;

  b.pause_recording = [rec] { return commands::pause_recording(*rec); };
  b.resume_recording = [rec] { return commands::resume_recording(*rec); };
  b.recorder_state = [rec] { return commands::recorder_state(*rec); };

  recorder::CameraFileDeps camera;
  camera.project_dir = s.project_dir;
  camera.recording_elapsed = [rec](const std::string& id) { return recording_elapsed_for(*rec, id); };
  b.begin_camera_file = [ui, camera](std::string id) { return recorder::begin_camera_file(*ui, camera, id); };
  b.write_camera_chunk = [ui](std::string id, std::string chunk) {
    return recorder::write_camera_chunk(*ui, id, chunk);
  };
  b.finish_camera_file = [ui](std::string id, std::optional<bool> success) {
    return recorder::finish_camera_file(*ui, id, success);
  };

  captions::CaptionCommandContext captions;
  captions.project_dir_by_id = s.project_dir;
  captions.models_dir = s.models_dir;
  ShellApi* shell = s.shell;
  captions.emit = [shell](const std::string& event, const json& payload) -> Status {
    if (!shell) return err("no shell");
    return shell->emit_event(event, payload);
  };
  b.generate_captions = [captions](std::string id) { return captions::generate_captions(captions, id); };
  auto models = s.models_dir;
  b.check_captions_env = [models] { return captions::check_captions_env(models); };
  b.cancel_model_download = [] { return captions::cancel_model_download(); };
  wire_window_commands(b, s.shell, s.monitors, s.ui);
  return b;
}

}  // namespace brivel::app
