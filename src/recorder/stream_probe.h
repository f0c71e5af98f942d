#pragma once
// What ffprobe says about a media file's streams: the first video stream's duration and
// frame count, which must both be real, and the first audio stream's duration if any.
// Finalisation accepts a rewritten screen.mp4 or camera.mp4 only on this evidence.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "recorder/error.h"

namespace brivel::recorder {

struct StreamFacts {
  std::optional<double> audio_duration;  // when the first audio stream's duration reads as a number
  double video_duration = 0;             // finite and > 0
  uint64_t video_frames = 0;             // never 0
  bool has_audio_stream = false;
};

using ProbeOutcome = std::variant<StreamFacts, RecorderError>;

// The helper programs finalisation runs; resolved from the sidecars unless a test names them.
struct MediaTools {
  std::string ffmpeg;
  std::string ffprobe;
  static MediaTools resolve();
};

// "无法确认完整视频时间轴，保留原文件：{path}"
std::string unconfirmed_timeline_message(const std::filesystem::path& path);

// Reads ffprobe's JSON answer (stream=codec_type,duration,nb_frames). nullopt when it does not
// prove a video stream with a positive finite duration and at least one frame.
std::optional<StreamFacts> parse_stream_facts(const std::string& ffprobe_json);

// Runs `ffprobe -v error -show_entries stream=codec_type,duration,nb_frames -of json <path>`.
// A program that cannot start is the plain "IO 错误: ..."; every other failure is the
// encoder-kind unconfirmed_timeline_message of the path.
ProbeOutcome probe_video_streams(const std::filesystem::path& path, const std::string& ffprobe);
ProbeOutcome probe_video_streams(const std::filesystem::path& path);

}  // namespace brivel::recorder
