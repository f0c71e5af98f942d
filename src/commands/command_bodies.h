#pragma once
// The command bodies the command table names, each taking its page arguments already read. Every
// method is pure: a body left out does not compile. The shared state a body needs is held by the
// implementation set-up makes (src/app/command_table.cpp).
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_args.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::commands {

using Answer = Result<PageJson>;

// "命令尚未实现: {name}": the answer of a command whose subsystem is not there.
Answer not_implemented(const std::string& name);

class CommandBodies {
 public:
  virtual ~CommandBodies() = default;

  // Window commands.
  virtual Answer show_camera() = 0;
  virtual Answer hide_camera() = 0;
  virtual Answer show_recorder() = 0;
  virtual Answer hide_recorder() = 0;
  virtual Answer start_annotation() = 0;
  virtual Answer stop_annotation() = 0;
  virtual Answer pick_capture_area() = 0;
  virtual Answer cancel_area_pick() = 0;
  virtual Answer complete_area_pick(const AreaArgs& args) = 0;
  virtual Answer take_area_frame() = 0;
  virtual Answer hide_area_frame() = 0;

  // Recorder.
  virtual Answer start_recording(const StartRecordingArgs& args) = 0;
  virtual Answer pause_recording() = 0;
  virtual Answer resume_recording() = 0;
  virtual Answer recorder_state() = 0;
  virtual Answer stop_recording() = 0;
  virtual Answer list_capture_sources() = 0;
  virtual Answer list_audio_devices() = 0;
  virtual Answer begin_camera_file(const ProjectIdArgs& args) = 0;
  virtual Answer write_camera_chunk(const CameraChunkArgs& args) = 0;
  virtual Answer finish_camera_file(const FinishCameraArgs& args) = 0;

  // Library.
  virtual Answer list_projects() = 0;
  virtual Answer rename_project(const RenameArgs& args) = 0;
  virtual Answer delete_project(const ProjectArgs& args) = 0;
  virtual Answer open_library(const OpenLibraryArgs& args) = 0;
  virtual Answer open_project_by_id(const ProjectIdArgs& args) = 0;
  virtual Answer open_latest_project() = 0;
  virtual Answer take_pending_open() = 0;
  // Whether Alt+Shift+R was registered at start (true or false).
  virtual Answer record_shortcut_registered() = 0;
  virtual Answer reveal_project_video(const ProjectArgs& args) = 0;
  virtual Answer save_project_video_as(const ProjectArgs& args) = 0;

  // Export.
  virtual Answer choose_export_path(const ExportPathArgs& args) = 0;
  virtual Answer begin_export(const BeginExportArgs& args) = 0;
  virtual Answer write_export_frame(const ExportFrameArgs& args) = 0;
  virtual Answer open_export_frame_socket(const ExportFrameSocketArgs& args) = 0;
  virtual Answer finish_export() = 0;
  virtual Answer abort_export() = 0;
  virtual Answer open_export_folder() = 0;

  // Captions.
  virtual Answer generate_captions(const ProjectIdArgs& args) = 0;
  virtual Answer check_captions_env() = 0;
  virtual Answer cancel_model_download() = 0;
};

}  // namespace brivel::commands
