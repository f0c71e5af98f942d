#pragma once
// The command bodies the dispatcher calls, each with its page arguments already read. The
// shared state a body needs is captured when the table is wired at set-up. A body left
// unset answers "命令尚未实现: {name}".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "util/result.h"

namespace brivel::commands {

using Answer = Result<nlohmann::json>;

struct CommandBodies {
  // Window commands.
  std::function<Answer()> show_camera, hide_camera, show_recorder, hide_recorder, start_annotation, stop_annotation,
      pick_capture_area, cancel_area_pick, take_area_frame, hide_area_frame;
  std::function<Answer(uint32_t x, uint32_t y, uint32_t width, uint32_t height)> complete_area_pick;

  // Recorder.
  std::function<Answer(std::string source_id, std::optional<uint32_t> fps, std::optional<bool> system_audio,
                       std::optional<std::string> mic_device, std::optional<CropArg> crop)>
      start_recording;
  std::function<Answer()> pause_recording, resume_recording, recorder_state, stop_recording, list_capture_sources,
      list_audio_devices;
  std::function<Answer(std::string project_id)> begin_camera_file;
  std::function<Answer(std::string project_id, std::string chunk_b64)> write_camera_chunk;
  std::function<Answer(std::string project_id, std::optional<bool> success)> finish_camera_file;

  // Library.
  std::function<Answer()> list_projects, open_latest_project, take_pending_open;
  std::function<Answer(std::string id, std::string title)> rename_project;
  std::function<Answer(std::string id)> delete_project, reveal_project_video, save_project_video_as;
  std::function<Answer(std::optional<std::string> project_id)> open_library;
  std::function<Answer(std::string project_id)> open_project_by_id;

  // Export.
  std::function<Answer(std::string project_id, std::string format)> choose_export_path;
  std::function<Answer(std::string project_id, std::string format, uint32_t width, uint32_t height, uint32_t fps,
                       bool has_audio)>
      begin_export;
  std::function<Answer(std::string chunk_b64)> write_export_frame;
  std::function<Answer()> finish_export, abort_export, open_export_folder;

  // Captions.
  std::function<Answer(std::string project_id)> generate_captions;
  std::function<Answer()> check_captions_env, cancel_model_download;
};

}  // namespace brivel::commands
