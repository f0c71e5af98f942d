#pragma once
// A steady 440 Hz tone of two minutes played at the harness's default sink (whose monitor is
// the system sound), so a recording's sound can be checked whole from its first moment.
#include <filesystem>
#include <string>

#include "proc/process.h"
#include "util/result.h"

namespace brivel::testing {

inline Result<proc::Child> play_steady_tone(const std::filesystem::path& dir, int nice = proc::kChildNice) {
  const auto tone = dir / "tone.wav";
  auto made = proc::run_to_completion("ffmpeg",
                                      {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000:duration=120", "-af", "volume=4", "-ac",
                                       "2", tone.string()},
                                      std::chrono::seconds(60));
  if (!made) return err(made.error());
  if (made->code != 0) return err("ffmpeg: " + made->err);
  proc::SpawnOptions o;
  o.program = "paplay";
  o.args = {"-d", "spk", tone.string()};
  o.nice = nice;
  return proc::spawn(o);
}

}  // namespace brivel::testing
