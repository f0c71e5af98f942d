#include "recorder/finalize/salvage.h"

#include <string>

#include "log/log.h"
#include "proc/process.h"
#include "recorder/encode/faststart_remux.h"
#include "util/number_format.h"

namespace brivel::recorder {
namespace {

constexpr const char* kModule = "brivel_lib::recorder";

// A fragmented file (the remux could not run for want of space) has no frame count in its
// index: ffprobe reads the packets. A torn last fragment makes it complain, but the packets
// before it are counted.
Result<uint64_t> count_video_packets(const std::filesystem::path& screen, const MediaTools& tools) {
  auto run = proc::run_to_completion(tools.ffprobe,
                                     {"-v", "quiet", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                      "stream=nb_read_packets", "-of", "csv=p=0", screen.string()},
                                     tools.limits.probe.for_units(proc::mebibytes_of({screen})));
  if (!run) return err(run.error());
  std::string line = run->out.substr(0, run->out.find_first_of("\r\n,"));
  std::optional<uint64_t> packets = run->timed_out ? std::nullopt : parse_u64(line);
  if (!packets || *packets == 0) return err(unconfirmed_timeline_message(screen));
  return *packets;
}

}  // namespace

Result<RecordingSummary> salvage_recording(RecordingSummary summary, const MediaTools& tools) {
  const std::filesystem::path screen = summary.project_folder / "screen.mp4";
  // A finished (remuxed) file carries its frame count; the fragmented one does not.
  auto facts = probe_video_streams(screen, tools.ffprobe, tools.limits.probe);
  if (!facts) {
    if (Status remuxed = remux_faststart(screen, tools.ffmpeg); !remuxed)
      LOG_WARN(kModule, "录制文件未能整理为可快速打开的形式: " + remuxed.error());
    facts = probe_video_streams(screen, tools.ffprobe, tools.limits.probe);
  }
  if (facts) {
    summary.frames_encoded = facts->video_frames;
    return summary;
  }
  BRIVEL_TRY_ASSIGN(summary.frames_encoded, count_video_packets(screen, tools));
  return summary;
}

}  // namespace brivel::recorder
