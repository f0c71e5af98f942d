#pragma once
// The one place that runs ffmpeg for the export (and for anything else that needs it):
// looked up anew for every run, started like every child (argv only, lower priority), and
// every argument list begins with the same quiet, overwriting head.
#include <string>
#include <vector>

#include "util/result.h"

namespace brivel::exporting {

// brivel-ffmpeg beside the executable (or in the development binaries/ folder), else "ffmpeg".
std::string resolve_ffmpeg();

// "-hide_banner" "-loglevel" "error" "-y" followed by `rest`.
std::vector<std::string> ffmpeg_args(std::vector<std::string> rest);

// Runs ffmpeg to its end without a time limit, stdin empty, its output read and thrown away.
// The exit code, or the error when it could not be started.
Result<int> run_ffmpeg_discarding_output(const std::string& program, const std::vector<std::string>& args);

// What of ffmpeg the export and captions rely on and `program` lacks: the encoders
// libx264, libvpx-vp9, aac, libopus and pcm_s16le, PNG images on a pipe, the filters of
// the GIF palette graph and the muxers mp4, webm and gif. Empty when everything is there.
std::vector<std::string> missing_ffmpeg_features(const std::string& program);

}  // namespace brivel::exporting
