#pragma once
// Receiving the camera bubble's recording: begin_camera_file opens camera.webm and the
// marker camera.pending ("writing"), write_camera_chunk appends decoded base64 chunks,
// finish_camera_file flushes and closes, deleting the marker or marking it "failed".
// Finalisation reads only the marker and the file, never the slot.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state/ui_state.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::recorder {

struct CameraFileDeps {
  // The project's folder, or nullopt for an unknown or invalid id.
  std::function<std::optional<std::filesystem::path>(const std::string& project_id)> project_dir;
  // Recording seconds so far when the current recording belongs to this project (recording
  // or paused), else nullopt. Called with the camera slot's lock held; it takes the
  // controller lock and then the clock's, each briefly.
  std::function<std::optional<double>(const std::string& project_id)> recording_elapsed;
};

inline constexpr const char* kCameraFile = "camera.webm";
inline constexpr const char* kCameraMarker = "camera.pending";
// When the upload began on the recording's time line, in seconds (decimal text). The face
// cam starts after the screen does; finalisation holds the camera's first frame until then.
inline constexpr const char* kCameraOffsetFile = "camera.offset";

Result<PageJson> begin_camera_file(UiState& ui, const CameraFileDeps& deps, const std::string& project_id);
Result<PageJson> write_camera_chunk(UiState& ui, const std::string& project_id, const std::string& chunk_b64);
Result<PageJson> finish_camera_file(UiState& ui, const std::string& project_id, std::optional<bool> success);

// The closing step: flush, close, then delete the marker (success) or write "failed".
// Answers whether the upload is usable (success and more than 1024 bytes).
Result<bool> finish_camera_session(CameraFileSession session, bool success);

}  // namespace brivel::recorder
