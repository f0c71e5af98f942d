#pragma once
// The one place that runs ffmpeg for the export (and for anything else that needs it):
// looked up anew for every run, started like every child (argv only, lower priority), and
// every argument list begins with the same quiet, overwriting head.
#include <string>
#include <vector>

#include "proc/process.h"
#include "util/result.h"

namespace brivel::exporting {

// brivel-ffmpeg beside the executable (or in the development binaries/ folder), else "ffmpeg".
std::string resolve_ffmpeg();

// "-hide_banner" "-loglevel" "error" "-y" followed by `rest`.
std::vector<std::string> ffmpeg_args(std::vector<std::string> rest);

// Runs ffmpeg to its end, or kills it at `limit` (timed_out set), stdin empty, its output read
// and thrown away. The exit code, or the error when it could not be started.
struct FfmpegRun {
  int code = -1;
  bool timed_out = false;
};
Result<FfmpegRun> run_ffmpeg_discarding_output(const std::string& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit);

// What of ffmpeg the export and captions rely on and `program` lacks: the encoders
// libx264, libvpx-vp9, aac, libopus and pcm_s16le, PNG images on a pipe, the filters of
// the GIF palette graph and the muxers mp4, webm and gif. Empty when everything is there.
std::vector<std::string> missing_ffmpeg_features(const std::string& program);

}  // namespace brivel::exporting
