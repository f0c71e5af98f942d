#pragma once
// What one recording produced: built by the recorder start, completed by "brivel-encode"
// (frames encoded) and by finalisation (frames dropped, audio, camera), which reads it.
#include <cstdint>
#include <filesystem>
#include <string>

namespace brivel::recorder {

struct RecordingSummary {
  std::string project_id;
  std::filesystem::path project_folder;
  uint64_t frames_encoded = 0;  // every frame written to ffmpeg, repeats included
  uint64_t frames_dropped = 0;
  // Captured frames the encoder thread let go because ffmpeg was behind (a repeat went out in
  // their place); finalisation adds them to the capture's own drops.
  uint64_t frames_skipped = 0;
  // The captured area in physical pixels of the virtual screen, and the display's scale.
  double capture_x = 0, capture_y = 0, capture_width = 0, capture_height = 0;
  double scale_factor = 1.0;
  uint32_t width = 0, height = 0;  // the even frame size handed to ffmpeg
  uint32_t fps = 0;                // the capture's frame rate
  bool has_audio = false;
  bool has_camera = false;
};

}  // namespace brivel::recorder
