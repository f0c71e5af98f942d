#pragma once
// Mixing the recording's PCM side files into screen.mp4 after the stop. The video stream is
// copied; the result replaces screen.mp4 only when ffprobe shows the same video time line
// and audio that covers it, and only then are the mixed PCM files deleted.
#include <filesystem>
#include <string>
#include <vector>

#include "recorder/audio/pcm_writer.h"
#include "recorder/encode/encoder_summary.h"
#include "recorder/encode/stream_probe.h"

namespace brivel::recorder {

inline constexpr uintmax_t kMinPcmBytes = 1024;  // a PCM file must be larger than this to be mixed
inline constexpr const char* kMuxRejectedMessage = "混流结果改变了视频时间轴，保留原始文件";

// The tracks worth mixing, in order: regular files (not links) larger than kMinPcmBytes.
std::vector<PcmTrack> select_pcm_tracks(const std::vector<PcmTrack>& tracks);

// The -filter_complex graph: every audio input padded and cut to the video's duration
// (written with nine decimals), then anull for one input or amix for several, into [aout].
std::string audio_mux_filter_graph(double video_duration, bool screen_has_audio, size_t track_count);

// ffmpeg's arguments for the mux of `selected` into `screen`, writing `output`.
std::vector<std::string> audio_mux_args(const std::filesystem::path& screen, const std::vector<PcmTrack>& selected,
                                        const std::string& graph, const std::filesystem::path& output);

// <folder>/screen.audiomux.mp4 for <folder>/screen.mp4.
std::filesystem::path audio_mux_output_path(const std::filesystem::path& screen);

// Whether the mixed file keeps the video time line of `before` and its audio covers it.
bool mux_result_acceptable(const StreamFacts& before, const StreamFacts& after);

// Mixes the selected PCM tracks into <project folder>/screen.mp4. has_audio becomes true
// after a verified mux, false when nothing is worth mixing; any failure is logged as
// "音轨混流失败: {}" and leaves screen.mp4 and every PCM file as they were (a mux past its
// limit is killed first).
void mux_audio_tracks(RecordingSummary& summary, const std::vector<PcmTrack>& tracks, const MediaTools& tools);
void mux_audio_tracks(RecordingSummary& summary, const std::vector<PcmTrack>& tracks);

}  // namespace brivel::recorder
