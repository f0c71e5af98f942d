/*
 * Adds the recorded PCM sound to screen.mp4 without re-encoding the picture. The track list is
 * filtered first; then the video is probed, and its duration shapes the filter graph that ffmpeg
 * runs into a file beside the original. That file is probed in turn and replaces screen.mp4 only
 * if the two sets of facts agree. The PCM files are deleted last, after the replacement, so until
 * then the sound still exists on disk in its raw form.
 */
#include "recorder/finalize/audio_mux.h"

#include <cmath>
#include <system_error>

#include "log/log.h"
#include "recorder/audio/audio_pcm_file.h"
#include "proc/process.h"
#include "util/file_sync.h"
#include "util/number_format.h"
#include "util/utf8.h"

namespace brivel::recorder {
namespace {

constexpr const char* kMuxLogModule = "brivel_lib::recorder";

std::string dec(uint64_t v) { return std::to_string(v); }  // integers never carry a locale separator

bool is_mixable(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a regular file is refused here.
  auto st = std::filesystem::symlink_status(path, ec);
  if (ec || st.type() != std::filesystem::file_type::regular) return false;
  uintmax_t size = std::filesystem::file_size(path, ec);
  // On failure file_size returns the largest uintmax_t, which would pass the size test alone, so
  // ec is checked first.
  return !ec && size > kMinPcmBytes;
}

// The sound is cut to the picture's length; with the picture on the clock's time line they
// match, so sound a second or more longer means the picture lost time: said, not hidden.
void warn_if_sound_outlasts(const std::vector<PcmTrack>& selected, double video_duration) {
  for (const auto& t : selected) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(t.path, ec);
    // Samples are 32-bit floats, 4 bytes each: 48000 Hz stereo is 384000 bytes per second, so
    // 3840000 bytes last 10 s and are reported against a picture of 8.5 s but not one of 9.5 s.
    const double per_second = static_cast<double>(t.sample_rate) * t.channels * 4.0;
    if (ec || !(per_second > 0)) continue;
    const double sound = static_cast<double>(bytes) / per_second;
    if (sound > video_duration + 1.0)
      LOG_WARN(kMuxLogModule, "声音比画面长，超出画面的部分未混入",
               {{"track", t.path.filename().string()}, {"soundSecs", format_fixed(sound, 3)},
                {"videoSecs", format_fixed(video_duration, 3)}});
  }
}

// The mux proper; succeeds once screen.mp4 was replaced.
Status run_mux(const std::filesystem::path& screen, const std::vector<PcmTrack>& selected, const MediaTools& tools,
               bool& output_written) {
  BRIVEL_TRY_ASSIGN(const StreamFacts before, probe_video_streams(screen, tools.ffprobe, tools.limits.probe));
  warn_if_sound_outlasts(selected, before.video_duration);

  const std::filesystem::path output = audio_mux_output_path(screen);
  const std::string graph = audio_mux_filter_graph(before.video_duration, before.has_audio_stream, selected.size());
  double mebibytes = proc::mebibytes_of({screen});
  for (const auto& t : selected) mebibytes += proc::mebibytes_of({t.path});
  const auto allowed = tools.limits.audio_mux.for_units(mebibytes);
  auto run = proc::run_to_completion(tools.ffmpeg, audio_mux_args(screen, selected, graph, output), allowed);
  // Set before the outcome is looked at, because a run that failed or was killed may leave a
  // partial file, which mux_audio_tracks removes when this flag is true.
  output_written = true;
  if (!run) return wrap_io_error(run.error());
  if (run->timed_out)
    return Error::encoder("音轨混流超时（" + proc::seconds_text(allowed) + "），已终止，保留原始视频和 PCM");
  if (run->code != 0) return Error::encoder("音轨混流失败，保留原始视频和 PCM：" + utf8_lossy(run->err));

  BRIVEL_TRY_ASSIGN(const StreamFacts after, probe_video_streams(output, tools.ffprobe, tools.limits.probe));
  if (!mux_result_acceptable(before, after)) return Error::encoder(kMuxRejectedMessage);

  if (Status s = sync_and_replace(output, screen); !s) return wrap_io_error(s.error());
  return ok_status();
}

}  // namespace

std::vector<PcmTrack> select_pcm_tracks(const std::vector<PcmTrack>& tracks) {
  std::vector<PcmTrack> out;
  for (const auto& t : tracks)
    if (is_mixable(t.path)) out.push_back(t);
  return out;
}

std::string audio_mux_filter_graph(double video_duration, bool screen_has_audio, size_t track_count) {
  const std::string d = format_fixed(video_duration, 9);
  // apad only lengthens and atrim only shortens, so together they bring each input to the video's
  // length.
  const std::string pad = "apad=whole_dur=" + d + ",atrim=duration=" + d;
  std::string chains, labels;
  size_t count = 0;
  if (screen_has_audio) {
    chains += "[0:a:0]" + pad + "[audio0];";
    labels += "[audio0]";
    ++count;
  }
  // ffmpeg input 0 is the screen file, so track n is input n; audio_mux_args must keep adding the
  // tracks in this order.
  for (size_t n = 1; n <= track_count; ++n) {
    chains += "[" + dec(n) + ":a:0]" + pad + "[audio" + dec(n) + "];";
    labels += "[audio" + dec(n) + "]";
    ++count;
  }
  // Two tracks beside a screen with sound make count 3 and amix=inputs=3; a lone input has nothing
  // to mix and passes through anull.
  const std::string mixer =
      count < 2 ? std::string("anull") : "amix=inputs=" + dec(count) + ":duration=longest:dropout_transition=0";
  return chains + labels + mixer + "[aout]";
}

std::vector<std::string> audio_mux_args(const std::filesystem::path& screen, const std::vector<PcmTrack>& selected,
                                        const std::string& graph, const std::filesystem::path& output) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-i", screen.string()};
  for (const auto& t : selected) {
    args.insert(args.end(), {"-f", "f32le", "-ar", dec(t.sample_rate), "-ac", dec(t.channels), "-i", t.path.string()});
  }
  args.insert(args.end(), {"-filter_complex", graph, "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac",
                           "-b:a", "192k", "-movflags", "+faststart", output.string()});
  return args;
}

std::filesystem::path audio_mux_output_path(const std::filesystem::path& screen) {
  std::filesystem::path out = screen;
  // The name keeps ending in .mp4 because no -f is given for the output and ffmpeg picks the
  // container from the extension.
  out.replace_extension("audiomux.mp4");
  return out;
}

bool mux_result_acceptable(const StreamFacts& before, const StreamFacts& after) {
  if (after.video_frames != before.video_frames) return false;
  // Written as a negated <= so that a NaN duration is rejected too, since an ordered comparison
  // with NaN is false.
  if (!(std::fabs(after.video_duration - before.video_duration) <= 0.001)) return false;
  if (!after.has_audio_stream || !after.audio_duration) return false;
  // For a 10 s video, audio of 9.96 s passes and 9.94 s fails.
  return std::fabs(*after.audio_duration - before.video_duration) <= 0.05;
}

void mux_audio_tracks(RecordingSummary& summary, const std::vector<PcmTrack>& tracks, const MediaTools& tools) {
  const std::vector<PcmTrack> selected = select_pcm_tracks(tracks);
  if (selected.empty()) {
    summary.has_audio = false;
    return;
  }
  const std::filesystem::path screen = summary.project_folder / "screen.mp4";
  bool output_written = false;
  if (Status muxed = run_mux(screen, selected, tools, output_written); !muxed) {
    std::error_code ec;
    if (output_written) std::filesystem::remove(audio_mux_output_path(screen), ec);
    LOG_WARN(kMuxLogModule, "音轨混流失败: " + muxed.error());
    return;
  }
  for (const auto& t : selected) {
    std::error_code ec;
    std::filesystem::remove(t.path, ec);
    std::filesystem::remove(pcm_format_path(t.path), ec);
  }
  summary.has_audio = true;
}

void mux_audio_tracks(RecordingSummary& summary, const std::vector<PcmTrack>& tracks) {
  mux_audio_tracks(summary, tracks, MediaTools::resolve());
}

}  // namespace brivel::recorder
