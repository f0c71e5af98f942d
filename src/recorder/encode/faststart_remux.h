#pragma once
// The last step of the recording's video: the fragmented screen.mp4 rewritten with its index
// at the front, through a temporary file that replaces it only once it is complete.
#include <filesystem>
#include <string>

#include "proc/run_limit.h"
#include "util/result.h"

namespace brivel::recorder {

// A stream copy reads and writes each byte once: a minute to start, and a second for every
// 8 MiB of the recording.
inline constexpr proc::RunLimit kFaststartRemuxLimit{std::chrono::seconds(60), std::chrono::milliseconds(125)};

// Remuxes `output` in place. A remux that fails or runs past its limit (killed then) keeps the
// fragmented file with a warning and still succeeds; only a failure to replace the file is an
// error (the system's text).
Status remux_faststart(const std::filesystem::path& output, const std::string& ffmpeg,
                       const proc::RunLimit& limit = kFaststartRemuxLimit);

}  // namespace brivel::recorder
