#pragma once
// Each command's page arguments once read: one plain record per argument list, so a body takes
// exactly what its command sends (the keys are the page's, in the order each command lists them).
#include <cstdint>
#include <optional>
#include <string>

#include "commands/args.h"

namespace brivel::commands {

struct AreaArgs {  // complete_area_pick
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct MediaUrlArgs {  // media_url
  std::string id, file;
};

struct StartRecordingArgs {  // start_recording
  std::string source_id;
  std::optional<uint32_t> fps;
  std::optional<bool> system_audio;
  std::optional<std::string> mic_device;
  std::optional<CropArg> crop;
};

struct ProjectIdArgs {  // "projectId": begin_camera_file, open_project_by_id, generate_captions
  std::string project_id;
};

struct CameraChunkArgs {  // write_camera_chunk
  std::string project_id, chunk_b64;
};

struct FinishCameraArgs {  // finish_camera_file
  std::string project_id;
  std::optional<bool> success;
};

struct ProjectArgs {  // "id": delete_project, reveal_project_video, save_project_video_as
  std::string id;
};

struct RenameArgs {  // rename_project
  std::string id, title;
};

struct OpenLibraryArgs {  // open_library
  std::optional<std::string> project_id;
};

struct ExportPathArgs {  // choose_export_path
  std::string project_id, format;
};

struct BeginExportArgs {  // begin_export
  std::string project_id, format;
  uint32_t width = 0, height = 0, fps = 0;
  bool has_audio = false;
};

struct ExportFrameArgs {  // write_export_frame
  std::string chunk_b64;
};

struct ExportFrameSocketArgs {  // open_export_frame_socket
  uint32_t connections = 0;
};

}  // namespace brivel::commands
