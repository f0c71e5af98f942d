#pragma once
// What the export commands use of the project library and of the recorder's encoder
// choice, handed in by set-up (and by tests) instead of being reached for directly. The
// encoder choice and the bitrate default to the recorder's own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/export_format.h"
#include "export/ffmpeg_program.h"
#include "export/frame_endpoint.h"
#include "proc/run_limit.h"
#include "recorder/encode/hw_encoder.h"
#include "util/result.h"

namespace brivel::exporting {

// The process's H.264 encoder choice: "-c:v" name, "-b:v" bitrate, then the tuning arguments.
struct H264EncoderChoice {
  std::string name;
  std::vector<std::string> tuning_args;
};

// How long the encoder may take to end once its input has (units: frames written; a GIF's
// palette pass only starts then and runs over every frame), and the finishing run (units:
// mebibytes of the encoded file and of the sound source).
struct ExportLimits {
  proc::RunLimit encoder_finish{std::chrono::seconds(60), std::chrono::milliseconds(100)};
  proc::RunLimit finishing_run{std::chrono::seconds(60), std::chrono::milliseconds(250)};
};

struct ExportServices {
  // A project's folder from its id, or nothing (the library's lookup).
  std::function<std::optional<std::filesystem::path>(const std::string& project_id)> project_dir_by_id;
  // The title of project.json's text, or the manifest reader's message with its position.
  std::function<Result<std::string>(const std::string& manifest_text)> manifest_title;
  // The proposed file name for a title (the library's sanitiser).
  std::function<std::string(const std::string& title, ExportFormat format)> default_file_name;
  // The process-wide encoder choice for this ffmpeg, shared with the recorder (the first
  // caller runs the detection).
  std::function<H264EncoderChoice(const std::string& ffmpeg_path)> detect_h264_encoder =
      [](const std::string& ffmpeg_path) {
        recorder::EncoderCandidate c = recorder::detect_h264_encoder(ffmpeg_path);
        return H264EncoderChoice{c.name, c.tuning_args};
      };
  // Bits per second for a frame size and rate (the recorder's bitrate rule).
  std::function<uint64_t(uint32_t width, uint32_t height, uint32_t fps)> target_bitrate = recorder::target_bitrate;
  // The ffmpeg program, looked up anew for every run.
  std::function<std::string()> ffmpeg_program = resolve_ffmpeg;
  ExportLimits limits{};
  // Opens the loopback endpoint for raw frames; left empty where there is none (PNG frames only).
  OpenFrameEndpoint open_frame_endpoint;
};

}  // namespace brivel::exporting
