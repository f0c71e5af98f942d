#include "app/command_table.h"

#include "captions/caption_commands.h"
#include "commands/recorder_commands.h"
#include "export/export_commands.h"
#include "library_files/listing.h"
#include "library_files/project_commands.h"
#include "library_files/project_dirs.h"
#include "library_files/recorder_manifest_codec.h"
#include "library_files/sanitize_file_name.h"
#include "library_files/save_video_as.h"
#include "recorder/audio/audio_devices.h"
#include "recorder/camera/camera_file.h"
#include "recorder/capture/capture_source.h"
#include "recorder/finalize/manifest.h"
#include "recorder/session/start_recording.h"
#include "windows/window_commands.h"
#include "windows/window_helpers.h"

namespace brivel::app {
namespace {

// Stands in for a missing provider: no cursor, no monitors.
class NoMonitors : public windows::MonitorProvider {
 public:
  Result<std::vector<windows::MonitorInfo>> list_monitors() override { return std::vector<windows::MonitorInfo>{}; }
  std::optional<windows::ScreenPoint> cursor_position() override { return std::nullopt; }
};

void wire_window_commands(commands::CommandBodies& b, WindowShell* win, MainLoop* loop,
                          std::shared_ptr<windows::MonitorProvider> mon, SharedUiState ui) {
  if (!win || !loop) return;
  if (!mon) mon = std::make_shared<NoMonitors>();
  b.show_recorder = [win, loop] { return windows::show_recorder(*win, *loop); };
  b.hide_recorder = [win] { return windows::hide_recorder(*win); };
  b.show_camera = [win, loop] { return windows::show_camera(*win, *loop); };
  b.hide_camera = [win, loop] { return windows::hide_camera(*win, *loop); };
  b.start_annotation = [win, mon] { return windows::start_annotation(*win, *mon); };
  b.stop_annotation = [win] { return windows::stop_annotation(*win); };
  b.pick_capture_area = [win, loop, mon] { return windows::pick_capture_area(*win, *loop, *mon); };
  b.cancel_area_pick = [win, loop] { return windows::cancel_area_pick(*win, *loop); };
  b.complete_area_pick = [win, loop, mon, ui](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return windows::accept_picked_area(*win, *loop, *mon, *ui, x, y, w, h);
  };
  b.take_area_frame = [win, ui] { return windows::take_area_frame(*win, *ui); };
  b.hide_area_frame = [win, loop] { return windows::hide_area_frame(*win, *loop); };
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

namespace {

std::filesystem::path root_of(const AppServices& s) {
  return s.projects_root ? s.projects_root() : library::projects_root();
}

void wire_library(commands::CommandBodies& b, const AppServices& s) {
  auto codec = library::recorder_manifest_codec();
  // Bodies capture `s`'s members by value; the table lives as long as the process.
  auto services = std::make_shared<AppServices>(s);
  b.list_projects = [services, codec] { return library::list_projects(root_of(*services), codec); };
  b.rename_project = [services, codec](std::string id, std::string title) {
    return library::rename_project(root_of(*services), codec, id, title);
  };
  b.delete_project = [services](std::string id) { return library::delete_project(root_of(*services), id); };
  b.reveal_project_video = [services](std::string id) -> Answer {
    if (!services->opener) return err("打开视频文件路径失败：没有文件管理器");
    return library::reveal_project_video(root_of(*services), *services->opener, id);
  };
  b.save_project_video_as = [services, codec](std::string id) -> Answer {
    if (!services->dialogs) return err("打开保存窗口失败：没有对话框");
    return library::save_project_video_as(root_of(*services), *services->dialogs, codec, id);
  };
  b.take_pending_open = [services] { return library::take_pending_open(*services->ui); };
  WindowShell* win = s.windows;
  MainLoop* loop = s.loop;
  if (!win || !loop) return;
  b.open_library = [win, loop](std::optional<std::string> id) { return library::open_library(*win, *loop, id); };
  b.open_project_by_id = [win, loop](std::string id) { return library::open_project_by_id(*win, *loop, id); };
  b.open_latest_project = [services, win, loop, codec]() -> Answer {
    library::open_latest_project(*win, *loop, *services->ui, root_of(*services), codec);
    return json(nullptr);
  };
}

void wire_export(commands::CommandBodies& b, const AppServices& s) {
  auto state = s.export_state;
  if (!state) return;
  auto services = std::make_shared<exporting::ExportServices>(s.export_services);
  auto dialogs = s.dialogs;
  auto opener = s.opener;
  // The dispatcher has already held these to the library window.
  b.choose_export_path = [state, services, dialogs](std::string id, std::string format) -> Answer {
    if (!dialogs) return err("打开保存窗口失败：没有对话框");
    return exporting::choose_export_path("library", *state, *services, *dialogs, id, format);
  };
  b.begin_export = [state, services](std::string id, std::string format, uint32_t w, uint32_t h, uint32_t fps,
                                     bool audio) {
    return exporting::begin_export(*state, *services, id, format, w, h, fps, audio);
  };
  b.write_export_frame = [state](std::string chunk) { return exporting::write_export_frame(*state, chunk); };
  b.finish_export = [state, services] { return exporting::finish_export(*state, *services); };
  b.abort_export = [state] { return exporting::abort_export(*state); };
  b.open_export_folder = [state, opener]() -> Answer {
    if (!opener) return err("打开导出文件夹失败：没有文件管理器");
    return exporting::open_export_folder("library", *state, *opener);
  };
}

void wire_recording(commands::CommandBodies& b, const AppServices& s) {
  if (s.audio) {
    auto audio = s.audio;
    b.list_audio_devices = [audio] { return recorder::list_audio_devices_command(*audio); };
  }
  if (!s.capture) return;
  auto capture = s.capture;
  b.list_capture_sources = [capture]() -> Answer {
    auto r = recorder::list_capture_sources(*capture);
    if (!r) return std::move(r).take_error();
    return json::parse(r->dump());
  };
  auto ctx = std::make_shared<recorder::StartRecordingContext>();
  ctx->recorder = s.recorder.get();
  ctx->ui = s.ui;
  ctx->windows = s.windows;
  ctx->loop = s.loop;
  ctx->deps.capture = s.capture;
  ctx->deps.audio = s.audio;
  ctx->deps.start_cursor_sampler = s.cursor_sampler;
  ctx->projects_root = [services = std::make_shared<AppServices>(s)] { return root_of(*services); };
  auto keep_recorder = s.recorder;  // the context points into it
  WindowShell* win = s.windows;
  auto finalize = s.finalize;
  b.stop_recording = [win, keep_recorder, finalize]() -> Answer {
    if (win) windows::hide_annotation_window(*win);
    auto id = recorder::stop_recorder_session(*keep_recorder, finalize);
    if (!id) return std::move(id).take_error();
    return json(*id);
  };
  b.start_recording = [ctx, keep_recorder](std::string source, std::optional<uint32_t> fps,
                                           std::optional<bool> audio, std::optional<std::string> mic,
                                           std::optional<commands::CropArg> crop) {
    return recorder::start_recording(*ctx, std::move(source), fps, audio, std::move(mic), crop);
  };
}

}  // namespace

exporting::ExportServices library_export_services() {
  exporting::ExportServices e;
  e.project_dir_by_id = [](const std::string& id) { return library::project_dir_by_id(id); };
  e.manifest_title = [](const std::string& text) -> Result<std::string> {
    auto m = recorder::parse_project_manifest(text);
    if (!m) return std::move(m).take_error();
    return m->title;
  };
  e.default_file_name = [](const std::string& title, exporting::ExportFormat f) {
    return library::sanitize_file_name(title, exporting::export_extension(f));
  };
  return e;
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
  MainLoop* loop = s.loop;
  captions.emit = [loop](const std::string& event, const json& payload) -> Status {
    if (!loop) return err("no shell");
    return loop->emit_event(event, payload);
  };
  b.generate_captions = [captions](std::string id) { return captions::generate_captions(captions, id); };
  auto models = s.models_dir;
  b.check_captions_env = [models] { return captions::check_captions_env(models); };
  b.cancel_model_download = [] { return captions::cancel_model_download(); };

  wire_library(b, s);
  wire_export(b, s);
  wire_recording(b, s);
  wire_window_commands(b, s.windows, s.loop, s.monitors, s.ui);
  return b;
}

}  // namespace brivel::app
