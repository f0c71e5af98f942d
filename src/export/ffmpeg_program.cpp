/*
 * Builds ffmpeg command lines, runs the program to its end, and finds out from its own listings
 * which features it has. The parts are independent: the caller passes in the program to run, and
 * nothing is kept between calls.
 */
#include "export/ffmpeg_program.h"

#include <sstream>

#include "proc/process.h"
#include "proc/sidecar.h"

namespace brivel::exporting {

std::string resolve_ffmpeg() { return proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg"); }

std::vector<std::string> ffmpeg_args(std::vector<std::string> rest) {
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y"};
  args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return args;
}

// The args are passed on as given, so a caller wanting the quiet head builds them with ffmpeg_args
// first. A non-zero exit or a timeout is still a value here, not an error: check both fields.
Result<FfmpegRun> run_ffmpeg_discarding_output(const std::string& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit) {
  BRIVEL_TRY_ASSIGN(auto out, proc::run_to_completion(program, args, limit));
  return FfmpegRun{out.code, out.timed_out};
}

namespace {

// A listing prints a few kilobytes: far more than enough even on a loaded machine.
constexpr std::chrono::seconds kListingLimit{30};

// The names in the second column of `ffmpeg -encoders` / `-filters` / `-muxers` listings.
std::vector<std::string> listed_names(const std::string& program, const std::string& listing) {
  std::vector<std::string> names;
  auto out = proc::run_to_completion(program, {"-hide_banner", listing}, kListingLimit);
  // A listing that cannot be read counts as empty, so each name looked for in it is reported
  // missing.
  if (!out || out->code != 0) return names;
  std::istringstream lines(out->out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string flags, name;
    // Lines of fewer than two words are skipped; "V....D libx264 ..." gives libx264.
    if (words >> flags >> name) names.push_back(name);
  }
  return names;
}

}  // namespace

std::vector<std::string> missing_ffmpeg_features(const std::string& program) {
  struct Need {
    const char* listing;
    std::vector<const char*> names;
  };
  const Need needs[] = {
      {"-encoders", {"libx264", "libvpx-vp9", "aac", "libopus", "pcm_s16le"}},
      {"-decoders", {"png"}},
      {"-filters", {"palettegen", "paletteuse", "scale", "fps", "split"}},
      {"-demuxers", {"image2pipe"}},
      {"-muxers", {"mp4", "webm", "gif"}},
  };
  std::vector<std::string> missing;
  for (const auto& need : needs) {
    auto have = listed_names(program, need.listing);
    for (const char* name : need.names) {
      bool found = false;
      for (const auto& h : have) found = found || h == name;
      // Skips the listing's leading dash: "-encoders" and "aac" give "encoders aac".
      if (!found) missing.push_back(std::string(need.listing + 1) + " " + name);
    }
  }
  return missing;
}

}  // namespace brivel::exporting
