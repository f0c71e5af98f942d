#pragma once
// Starting the export encoder: ffmpeg reading PNG images from its stdin and writing a
// temporary file in the target's folder, with its error output drained into a tail.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/export_services.h"
#include "export/export_state.h"
#include "util/result.h"

namespace brivel::exporting {

// ".brivel-<16 lower-case hex digits>.tmp.<ext>" in `folder`.
std::filesystem::path export_temp_path(const std::filesystem::path& folder, ExportFormat format, uint64_t random);
// The temporary path with ".ready" put before its extension: the finishing run's output.
std::filesystem::path export_ready_path(const std::filesystem::path& temp_path, ExportFormat format);

// Raw planar 4:2:0 frames of this size on the encoder's input instead of PNG images.
struct RawFrameInput {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The encoder's whole argument list. `h264` is read for mp4 only.
std::vector<std::string> export_encoder_args(ExportFormat format, uint32_t fps, uint64_t bitrate,
                                             const H264EncoderChoice& h264, const std::filesystem::path& temp_path,
                                             std::optional<RawFrameInput> raw = std::nullopt);
// The finishing run's arguments: copies the video, mixes the audio source in when there is
// one and, for mp4, moves the index to the front.
std::vector<std::string> export_finish_args(ExportFormat format, const std::filesystem::path& temp_path,
                                            const std::optional<std::filesystem::path>& audio_source,
                                            const std::filesystem::path& ready_path);

// A running session, or the encoder error's display text ("编码器错误: ...").
Result<std::unique_ptr<ExportSession>> launch_export_encoder(const std::filesystem::path& target, ExportFormat format,
                                                             uint32_t width, uint32_t height, uint32_t fps,
                                                             const std::optional<std::filesystem::path>& audio_source,
                                                             const ExportServices& services);

// Replaces the session's encoder, which must not have been given a frame yet, by one that
// reads raw frames of the session's size; the session keeps its files.
Status relaunch_export_encoder_raw(ExportSession& session);

}  // namespace brivel::exporting
