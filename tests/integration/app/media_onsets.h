#pragma once
// Where a flash and a tone begin in a finished recording, read back with ffmpeg's decoders:
// the mean brightness of a crop of each video frame, and the decoded audio mixed to mono.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace brivel::testing {

struct CropRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Presentation times (seconds) of the frames at which the crop turns from dark (< 128) to
// bright (>= 128); the first frame has no onset.
Result<std::vector<double>> flash_onsets(const std::filesystem::path& video, CropRect crop);

// Times (seconds) at which the first audio stream rises above `threshold` after at least
// `quiet_s` below it (the file's start does not count as quiet). The threshold sits well above the encoder's pre-echo.
Result<std::vector<double>> tone_onsets(const std::filesystem::path& video, double threshold = 0.2,
                                        double quiet_s = 0.1);

// The time (seconds) of the first audio sample at or above `threshold`; an error when none is.
Result<double> first_sound(const std::filesystem::path& video, double threshold = 0.1);

// For every flash, the nearest tone minus the flash (seconds); flashes farther than
// `max_gap` from any tone are left out.
std::vector<double> pair_offsets(const std::vector<double>& flashes, const std::vector<double>& tones,
                                 double max_gap = 0.3);

}  // namespace brivel::testing
