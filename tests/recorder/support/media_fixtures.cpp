/*
 * Builds command lines for ffmpeg and ffprobe and runs them to completion, so the tests using them
 * need both programs installed. The PCM and byte helpers work on files directly, without a child
 * process. Failures come back as false or an empty string, not as exceptions raised here.
 */
#include "recorder/support/media_fixtures.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "proc/process.h"
#include "util/number_format.h"

namespace brivel::recorder::testing {

bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  // An empty result is tested first, so the exit code is read only when there is one.
  auto r = proc::run_to_completion("ffmpeg", all, std::chrono::seconds(50));
  return r && r->code == 0;
}

bool make_test_mp4(const std::filesystem::path& path, double seconds, int fps, bool with_audio) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=" + std::to_string(fps)};
  if (with_audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
  // testsrc and sine have no end of their own; -t sets the length. These options must follow the
  // inputs to apply to the output.
  args.insert(args.end(), {"-t", format_fixed(seconds, 3), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset",
                           "ultrafast"});
  if (with_audio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  args.push_back(path.string());
  return run_ffmpeg(args);
}

bool make_test_webm(const std::filesystem::path& path, double seconds, int fps) {
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=" + std::to_string(fps), "-t",
                     format_fixed(seconds, 3), "-c:v", "libvpx", "-b:v", "300k", "-deadline", "realtime",
                     path.string()});
}

void write_tone_pcm(const std::filesystem::path& path, double seconds, uint32_t rate, uint16_t channels) {
  // A fraction of a frame is cut off: 0.5 s at 48000 gives 24000 frames.
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    // Peaks at 0.3; at 48000 Hz one period is 48 frames, so frame 12 holds the first peak.
    float v = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate));
    for (uint16_t c = 0; c < channels; ++c) samples[i * channels + c] = v;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::string ffprobe_streams(const std::filesystem::path& path) {
  auto r = proc::run_to_completion(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name,pix_fmt,time_base,duration,nb_frames",
                  "-of", "json", path.string()});
  if (!r || r->code != 0) return {};
  return r->out;
}

// A file that cannot be opened reads as empty, so two missing files compare equal.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace brivel::recorder::testing
