#pragma once
// What ffprobe says about a media file's streams: the first video stream's duration and
// frame count, which must both be real, and the first audio stream's duration if any.
// Finalisation accepts a rewritten screen.mp4 or camera.mp4 only on this evidence.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "proc/run_limit.h"
#include "util/result.h"

namespace brivel::recorder {

struct StreamFacts {
  std::optional<double> audio_duration;  // when the first audio stream's duration reads as a number
  double video_duration = 0;             // finite and > 0
  uint64_t video_frames = 0;             // never 0
  bool has_audio_stream = false;
};

// How long each of finalisation's helper runs may take; the units are mebibytes read, but
// seconds of the recording for the camera's transcode.
struct MediaToolLimits {
  proc::RunLimit probe{std::chrono::seconds(30), std::chrono::milliseconds(20)};
  proc::RunLimit audio_mux{std::chrono::seconds(60), std::chrono::milliseconds(250)};  // screen.mp4 and the PCM
  proc::RunLimit camera_transcode{std::chrono::seconds(120), std::chrono::seconds(3)};
  proc::RunLimit thumbnail{std::chrono::seconds(60), std::chrono::milliseconds(20)};
};

// The helper programs finalisation runs; resolved from the sidecars unless a test names them.
struct MediaTools {
  std::string ffmpeg;
  std::string ffprobe;
  MediaToolLimits limits{};
  static MediaTools resolve();
};

// "无法确认完整视频时间轴，保留原文件：{path}"
std::string unconfirmed_timeline_message(const std::filesystem::path& path);

// Reads ffprobe's JSON answer (stream=codec_type,duration,nb_frames). nullopt when it does not
// prove a video stream with a positive finite duration and at least one frame.
std::optional<StreamFacts> parse_stream_facts(const std::string& ffprobe_json);

// Runs `ffprobe -v error -show_entries stream=codec_type,duration,nb_frames -of json <path>`.
// A program that cannot start is the plain "IO 错误: ..."; every other failure is the
// encoder-kind unconfirmed_timeline_message of the path, but a probe past its limit is killed
// and fails with "读取视频信息超时（N 秒），已终止：{path}".
Result<StreamFacts> probe_video_streams(const std::filesystem::path& path, const std::string& ffprobe,
                                        const proc::RunLimit& limit = MediaToolLimits{}.probe);
Result<StreamFacts> probe_video_streams(const std::filesystem::path& path);

}  // namespace brivel::recorder
