#include "app/command_table.h"

#include "captions/caption_commands.h"
#include "commands/recorder_commands.h"
#include "recorder/camera_file.h"

namespace brivel::app {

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
  return b;
}

}  // namespace brivel::app
