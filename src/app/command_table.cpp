/*
 * Binds the page commands to the subsystem functions that carry them out. make_command_bodies
 * copies the AppServices into one AppCommands object, whose constructor derives the camera,
 * caption and start-of-recording contexts from them. A command that needs an optional service
 * first checks that it is there, answers with an error if not, and otherwise passes its arguments
 * on. Recording and export take several calls, and their progress lives in the shared recorder, UI
 * state and export state, not in AppCommands.
 */
#include "app/command_table.h"

#include "app/stop_recording.h"
#include "captions/caption_commands.h"
#include "commands/recorder_commands.h"
#include "commands/start_recording.h"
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
#include "windows/window_commands.h"

namespace brivel::app {
namespace {

// Stands in for a missing provider: no cursor, no monitors.
class NoMonitors : public windows::MonitorProvider {
 public:
  Result<std::vector<windows::MonitorInfo>> list_monitors() override { return std::vector<windows::MonitorInfo>{}; }
  std::optional<windows::ScreenPoint> cursor_position() override { return std::nullopt; }
};

// A projects_root given by set-up wins; an empty function falls back to the library's own folder.
// It is asked again on every call, so a provider whose answer changes takes effect at once.
std::filesystem::path root_of(const AppServices& s) {
  return s.projects_root ? s.projects_root() : library::projects_root();
}

}  // namespace

using commands::Answer;
using json = PageJson;

std::optional<double> recording_elapsed_for(recorder::RecorderController& rec, const std::string& project_id) {
  // The lock is held until the return, so session and phase are read as one state and the session
  // cannot be swapped between the checks and the clock reading.
  auto state = rec.shared()->lock();
  // A missing session has to be ruled out before its project_id is read. Asking for project A
  // while B is being recorded gives nothing, not B's time.
  if (!state->session || state->session->project_id != project_id) return std::nullopt;
  if (!state->phase.is(recorder::PhaseKind::Recording) && !state->phase.is(recorder::PhaseKind::Paused))
    return std::nullopt;
  return state->session->clock->elapsed_seconds();
}

// None of the lambdas captures anything, so the result depends on no AppServices object and can be
// copied and kept freely.
exporting::ExportServices library_export_services() {
  exporting::ExportServices e;
  e.project_dir_by_id = [](const std::string& id) { return library::project_dir_by_id(id); };
  e.manifest_title = [](const std::string& text) -> Result<std::string> {
    BRIVEL_TRY_ASSIGN(auto m, recorder::parse_project_manifest(text));
    return m.title;
  };
  e.default_file_name = [](const std::string& title, exporting::ExportFormat f) {
    return library::sanitize_file_name(title, exporting::export_extension(f));
  };
  return e;
}

namespace {

using namespace commands;  // the argument records

// Each body calls its subsystem with the state set-up made; the commands whose subsystem is
// missing from the services answer that they are not implemented.
class AppCommands final : public CommandBodies {
 public:
  // The services are copied into s_ first, because the start context keeps a raw pointer to the
  // recorder and a function that reads s_. That copy shares ownership of the recorder and keeps it
  // alive for the raw pointer. windows and loop are plain pointers that nothing here owns, so they
  // must outlive these bodies.
  explicit AppCommands(const AppServices& s)
      : s_(std::make_shared<AppServices>(s)),
        win_(s.windows && s.loop ? s.windows : nullptr),
        loop_(s.windows && s.loop ? s.loop : nullptr),
        monitors_(s.monitors ? s.monitors : std::make_shared<NoMonitors>()),
        codec_(library::recorder_manifest_codec()),
        export_services_(s.export_services) {
    camera_.project_dir = s.project_dir;
    camera_.recording_elapsed = [rec = s.recorder](const std::string& id) { return recording_elapsed_for(*rec, id); };
    captions_.project_dir_by_id = s.project_dir;
    captions_.models_dir = s.models_dir;
    // The loop is tested when an event is sent, not here, so the caption context can be built
    // without a shell and an emit then returns an error.
    captions_.emit = [loop = s.loop](const std::string& event, const json& payload) -> Status {
      if (!loop) return err("no shell");
      return loop->emit_event(event, payload);
    };
    start_.recorder = s.recorder.get();
    start_.ui = s.ui;
    start_.windows = s.windows;
    start_.loop = s.loop;
    start_.deps.capture = s.capture;
    start_.deps.audio = s.audio;
    start_.deps.start_cursor_sampler = s.cursor_sampler;
    // Finds the folder when called, through the same root_of as the library commands, so both
    // agree on it. Capturing the shared pointer and not `this` keeps the function valid in a copy
    // of the start context.
    start_.projects_root = [services = s_] { return root_of(*services); };
  }

  // Window commands.
  Answer show_camera() override {
    // Testing win_ covers loop_ as well, since the constructor sets both or neither. With windows
    // given but no loop, win_ is null and the window commands answer that they are not
    // implemented.
    if (!win_) return not_implemented("show_camera");
    return windows::show_camera(*win_, *loop_);
  }
  Answer hide_camera() override {
    if (!win_) return not_implemented("hide_camera");
    return windows::hide_camera(*win_, *loop_);
  }
  Answer show_recorder() override {
    if (!win_) return not_implemented("show_recorder");
    return windows::show_recorder(*win_, *loop_);
  }
  Answer hide_recorder() override {
    if (!win_) return not_implemented("hide_recorder");
    return windows::hide_recorder(*win_);
  }
  Answer start_annotation() override {
    if (!win_) return not_implemented("start_annotation");
    // monitors_ needs no test: the constructor puts NoMonitors there when the services have none.
    // s_->monitors can still be null, so use the member.
    return windows::start_annotation(*win_, *monitors_);
  }
  Answer stop_annotation() override {
    if (!win_) return not_implemented("stop_annotation");
    return windows::stop_annotation(*win_);
  }
  Answer pick_capture_area() override {
    if (!win_) return not_implemented("pick_capture_area");
    return windows::pick_capture_area(*win_, *loop_, *monitors_);
  }
  Answer cancel_area_pick() override {
    if (!win_) return not_implemented("cancel_area_pick");
    return windows::cancel_area_pick(*win_, *loop_);
  }
  Answer complete_area_pick(const AreaArgs& a) override {
    if (!win_) return not_implemented("complete_area_pick");
    return windows::accept_picked_area(*win_, *loop_, *monitors_, *s_->ui, a.x, a.y, a.width, a.height);
  }
  Answer take_area_frame() override {
    if (!win_) return not_implemented("take_area_frame");
    return windows::take_area_frame(*win_, *s_->ui);
  }
  Answer hide_area_frame() override {
    if (!win_) return not_implemented("hide_area_frame");
    return windows::hide_area_frame(*win_, *loop_);
  }

  // Recorder.
  Answer start_recording(const StartRecordingArgs& a) override {
    // Recording is refused without a capture backend. A missing audio backend is not refused here;
    // it is passed on as it is in start_.
    if (!s_->capture) return not_implemented("start_recording");
    return commands::start_recording(start_, a.source_id, a.fps, a.system_audio, a.mic_device, a.crop);
  }
  // Pause, resume and state need no capture backend, only the recorder, which is dereferenced
  // without a test and so must be present in the services.
  Answer pause_recording() override { return commands::pause_recording(*s_->recorder); }
  Answer resume_recording() override { return commands::resume_recording(*s_->recorder); }
  Answer recorder_state() override { return commands::recorder_state(*s_->recorder); }
  Answer stop_recording() override {
    if (!s_->capture) return not_implemented("stop_recording");
    BRIVEL_TRY_ASSIGN(auto id, stop_recording_session(s_->windows, *s_->recorder, s_->finalize));
    return json(id);
  }
  Answer list_capture_sources() override {
    if (!s_->capture) return not_implemented("list_capture_sources");
    BRIVEL_TRY_ASSIGN(auto r, recorder::list_capture_sources(*s_->capture));
    return r;
  }
  Answer list_audio_devices() override {
    if (!s_->audio) return not_implemented("list_audio_devices");
    return recorder::list_audio_devices_command(*s_->audio);
  }
  Answer begin_camera_file(const ProjectIdArgs& a) override {
    // Only this first camera call gets camera_, with its folder lookup and elapsed time. The write
    // and finish calls have just the UI state and their own arguments to work with, so all three
    // must share one UI state.
    return recorder::begin_camera_file(*s_->ui, camera_, a.project_id);
  }
  Answer write_camera_chunk(const CameraChunkArgs& a) override {
    return recorder::write_camera_chunk(*s_->ui, a.project_id, a.chunk_b64);
  }
  Answer finish_camera_file(const FinishCameraArgs& a) override {
    return recorder::finish_camera_file(*s_->ui, a.project_id, a.success);
  }

  // Library.
  Answer list_projects() override { return library::list_projects(root_of(*s_), codec_); }
  Answer rename_project(const RenameArgs& a) override {
    return library::rename_project(root_of(*s_), codec_, a.id, a.title);
  }
  Answer delete_project(const ProjectArgs& a) override { return library::delete_project(root_of(*s_), a.id); }
  Answer open_library(const OpenLibraryArgs& a) override {
    if (!win_) return not_implemented("open_library");
    return library::open_library(*win_, *loop_, a.project_id);
  }
  Answer open_project_by_id(const ProjectIdArgs& a) override {
    if (!win_) return not_implemented("open_project_by_id");
    return library::open_project_by_id(*win_, *loop_, a.project_id);
  }
  Answer open_latest_project() override {
    if (!win_) return not_implemented("open_latest_project");
    library::open_latest_project(*win_, *loop_, *s_->ui, root_of(*s_), codec_);
    // The outcome of the call is not part of the answer: the page gets null whatever happened.
    return json(nullptr);
  }
  Answer take_pending_open() override { return library::take_pending_open(*s_->ui); }
  Answer record_shortcut_registered() override { return json(s_->ui->record_shortcut_registered.load()); }
  Answer reveal_project_video(const ProjectArgs& a) override {
    if (!s_->opener) return err("打开视频文件路径失败：没有文件管理器");
    return library::reveal_project_video(root_of(*s_), *s_->opener, a.id);
  }
  Answer save_project_video_as(const ProjectArgs& a) override {
    if (!s_->dialogs) return err("打开保存窗口失败：没有对话框");
    return library::save_project_video_as(root_of(*s_), *s_->dialogs, codec_, a.id);
  }

  // Export. The command table has already held the path and folder commands to the library window.
  Answer choose_export_path(const ExportPathArgs& a) override {
    // The export state is tested first, so when it and the dialogs are both missing the answer is
    // "not implemented", not the dialog error.
    if (!s_->export_state) return not_implemented("choose_export_path");
    if (!s_->dialogs) return err("打开保存窗口失败：没有对话框");
    return exporting::choose_export_path(*s_->export_state, export_services_, *s_->dialogs, a.project_id, a.format);
  }
  Answer begin_export(const BeginExportArgs& a) override {
    if (!s_->export_state) return not_implemented("begin_export");
    return exporting::begin_export(*s_->export_state, export_services_, a.project_id, a.format, a.width, a.height,
                                   a.fps, a.has_audio);
  }
  Answer write_export_frame(const ExportFrameArgs& a) override {
    if (!s_->export_state) return not_implemented("write_export_frame");
    return exporting::write_export_frame(*s_->export_state, a.chunk_b64);
  }
  Answer open_export_frame_socket(const ExportFrameSocketArgs& a) override {
    if (!s_->export_state) return not_implemented("open_export_frame_socket");
    return exporting::open_export_frame_socket(*s_->export_state, a.connections);
  }
  Answer finish_export() override {
    if (!s_->export_state) return not_implemented("finish_export");
    return exporting::finish_export(*s_->export_state, export_services_);
  }
  Answer abort_export() override {
    if (!s_->export_state) return not_implemented("abort_export");
    return exporting::abort_export(*s_->export_state);
  }
  Answer open_export_folder() override {
    if (!s_->export_state) return not_implemented("open_export_folder");
    if (!s_->opener) return err("打开导出文件夹失败：没有文件管理器");
    return exporting::open_export_folder(*s_->export_state, *s_->opener);
  }

  // Captions.
  Answer generate_captions(const ProjectIdArgs& a) override {
    return captions::generate_captions(captions_, a.project_id);
  }
  Answer check_captions_env() override { return captions::check_captions_env(s_->models_dir); }
  // Takes no argument, so the cancel cannot be aimed at one project's download.
  Answer cancel_model_download() override { return captions::cancel_model_download(); }

 private:
  // The services as set-up handed them over; the bodies and the start context point into them.
  std::shared_ptr<const AppServices> s_;
  WindowShell* win_;  // both null unless the shell gave both
  MainLoop* loop_;
  std::shared_ptr<windows::MonitorProvider> monitors_;
  library::ManifestCodec codec_;
  const exporting::ExportServices export_services_;
  recorder::CameraFileDeps camera_;
  captions::CaptionCommandContext captions_;
  StartRecordingContext start_;
};

}  // namespace

// The services are copied, so later changes to `s` do not reach the bodies, while the objects
// behind its pointers stay shared with the caller.
std::shared_ptr<commands::CommandBodies> make_command_bodies(const AppServices& s) {
  return std::make_shared<AppCommands>(s);
}

}  // namespace brivel::app
