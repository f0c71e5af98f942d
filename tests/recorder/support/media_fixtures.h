#pragma once
// Small real media files for finalisation tests, made with the system's ffmpeg, and PCM side
// files of float samples.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brivel::recorder::testing {

// Runs ffmpeg with `args` (after -hide_banner -loglevel error -y); true on exit code 0.
bool run_ffmpeg(const std::vector<std::string>& args);

// An H.264 yuv420p MP4 of testsrc, `seconds` long at `fps`; with a 440 Hz AAC track if asked.
bool make_test_mp4(const std::filesystem::path& path, double seconds, int fps = 30, bool with_audio = false);

// A VP8 WebM of testsrc, like the camera page uploads.
bool make_test_webm(const std::filesystem::path& path, double seconds, int fps = 30);

// Interleaved float32le samples of a 1 kHz tone, `seconds` long.
void write_tone_pcm(const std::filesystem::path& path, double seconds, uint32_t rate = 48000, uint16_t channels = 2);

// ffprobe's answer for the file's streams (codec_type, duration, nb_frames, codec_name,
// pix_fmt, time_base) as JSON text; empty on failure.
std::string ffprobe_streams(const std::filesystem::path& path);

// The file's bytes, for byte-identity checks.
std::string file_bytes(const std::filesystem::path& path);

}  // namespace brivel::recorder::testing
