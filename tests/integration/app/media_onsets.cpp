/*
 * Runs ffprobe and ffmpeg on a recording and turns their output into the times at which light and
 * sound begin. Times arrive as text, one number per line, while brightness and samples arrive as
 * raw bytes whose index is matched to a time. Each tool failure is passed up as an error naming
 * the program. pair_offsets() runs no tool: it compares the two lists of onsets.
 */
#include "integration/app/media_onsets.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "proc/process.h"

namespace brivel::testing {
namespace {

using namespace std::chrono_literals;

// Returns standard output unchanged, which may be binary. A non-zero exit becomes an error that
// carries the tool's standard error.
Result<std::string> run_tool(const std::string& program, const std::vector<std::string>& args) {
  // Reading every frame of a ten-minute benchmark file takes minutes on a loaded machine.
  auto r = proc::run_to_completion(program, args, 900s);
  if (!r) return err(program + ": " + r.error());
  if (r->code != 0) return err(program + " exited " + std::to_string(r->code) + ": " + r->err);
  return std::move(r->out);
}

// Reads the number at the start of each line and ignores what follows, so "0.033," gives 0.033. A
// line that does not begin with a number is dropped without an error, so callers have to check the
// count.
std::vector<double> numbers_by_line(const std::string& text) {
  std::vector<double> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    double v = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec == std::errc()) out.push_back(v);
  }
  return out;
}

}  // namespace

Result<std::vector<double>> flash_onsets(const std::filesystem::path& video, CropRect crop) {
  auto times = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "frame=best_effort_timestamp_time", "-of", "csv=p=0", video.string()});
  if (!times) return err(times.error());
  // Averages the crop down to a single gray pixel, so each frame becomes one byte. The crop of the
  // default flash window gives "crop=100:100:110:110". Passthrough below keeps ffmpeg from
  // repeating or dropping frames, which would break the match with the times.
  std::string filter = "crop=" + std::to_string(crop.width) + ":" + std::to_string(crop.height) + ":" +
                       std::to_string(crop.x) + ":" + std::to_string(crop.y) + ",scale=1:1:flags=area,format=gray";
  auto luma = run_tool("ffmpeg", {"-v", "error", "-i", video.string(), "-map", "0:v:0", "-vf", filter, "-fps_mode",
                                  "passthrough", "-f", "rawvideo", "-"});
  if (!luma) return err(luma.error());
  std::vector<double> t = numbers_by_line(*times);
  // Frames and times are paired by index alone, so a differing count would shift every later
  // onset.
  if (t.size() != luma->size())
    return err("frame times " + std::to_string(t.size()) + " vs frames " + std::to_string(luma->size()));
  std::vector<double> onsets;
  bool bright = true;  // a flash already on when the video starts has no onset in it
  for (size_t i = 0; i < t.size(); ++i) {
    // The cast matters where char is signed: a brightness of 200 would otherwise be negative and
    // count as dark. Frames of 10, 200, 210, 12 and 190 give onsets at the second and the fifth.
    bool now = static_cast<unsigned char>((*luma)[i]) >= 128;
    if (now && !bright) onsets.push_back(t[i]);
    bright = now;
  }
  return onsets;
}

namespace {

struct Decoded {
  double start = 0;  // the audio stream's start time
  std::vector<float> mono;
};
constexpr int kRate = 48000;

// Mixes the first audio stream to mono at 48 kHz and keeps its start time, because sample 0 need
// not lie at time 0 of the file.
Result<Decoded> decode_audio(const std::filesystem::path& video) {
  auto start = run_tool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time",
                                    "-of", "csv=p=0", video.string()});
  if (!start) return err(start.error());
  std::vector<double> start_time = numbers_by_line(*start);
  if (start_time.empty()) return err("no audio stream start time");
  auto pcm = run_tool("ffmpeg", {"-v", "error", "-i", video.string(), "-map", "0:a:0", "-ac", "1", "-ar",
                                 std::to_string(kRate), "-f", "f32le", "-"});
  if (!pcm) return err(pcm.error());
  Decoded d{start_time[0], std::vector<float>(pcm->size() / 4)};
  std::memcpy(d.mono.data(), pcm->data(), d.mono.size() * 4);  // little-endian, like f32le
  return d;
}

}  // namespace

Result<double> first_sound(const std::filesystem::path& video, double threshold) {
  auto d = decode_audio(video);
  if (!d) return err(d.error());
  for (size_t i = 0; i < d->mono.size(); ++i)
    if (std::fabs(static_cast<double>(d->mono[i])) >= threshold) return d->start + static_cast<double>(i) / kRate;
  return err("no sound at or above " + std::to_string(threshold));
}

Result<std::vector<double>> tone_onsets(const std::filesystem::path& video, double threshold, double quiet_s) {
  auto start = run_tool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time",
                                    "-of", "csv=p=0", video.string()});
  if (!start) return err(start.error());
  std::vector<double> start_time = numbers_by_line(*start);
  if (start_time.empty()) return err("no audio stream start time");
  constexpr int kRate = 48000;
  auto pcm = run_tool("ffmpeg", {"-v", "error", "-i", video.string(), "-map", "0:a:0", "-ac", "1", "-ar",
                                 std::to_string(kRate), "-f", "f32le", "-"});
  if (!pcm) return err(pcm.error());
  size_t n = pcm->size() / 4;
  std::vector<float> s(n);
  std::memcpy(s.data(), pcm->data(), n * 4);  // the machine is little-endian, like f32le
  std::vector<double> onsets;
  // The default 0.1 s is 4800 samples. A 1 kHz tone dips below the threshold around each zero
  // crossing, but its whole cycle is only 48 samples, so those dips do not start a new onset.
  size_t quiet_needed = static_cast<size_t>(quiet_s * kRate);
  size_t quiet = 0;  // nor has a tone already sounding at the start
  for (size_t i = 0; i < n; ++i) {
    if (std::fabs(static_cast<double>(s[i])) >= threshold) {
      if (quiet >= quiet_needed) onsets.push_back(start_time[0] + static_cast<double>(i) / kRate);
      // Any loud sample restarts the count, so the quiet has to be unbroken.
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

// A positive offset means the tone came after the flash. One tone may be paired with several
// flashes.
std::vector<double> pair_offsets(const std::vector<double>& flashes, const std::vector<double>& tones,
                                 double max_gap) {
  std::vector<double> out;
  for (double f : flashes) {
    double best = INFINITY;
    for (double t : tones)
      if (std::fabs(t - f) < std::fabs(best)) best = t - f;
    // For a flash at 1.0 s and tones at 0.98 s and 1.05 s the result is -0.02. Without any tones
    // best stays infinite and the flash is left out, so the result can be shorter than the list of
    // flashes.
    if (std::fabs(best) <= max_gap) out.push_back(best);
  }
  return out;
}

}  // namespace brivel::testing
