#pragma once
// What finalisation keeps of a recording whose encoder failed (the disk filled, ffmpeg died):
// screen.mp4 as far as it reached the disk, made seekable where the space allows, with its
// frames counted from the file itself.
#include "recorder/encode/encoder_summary.h"
#include "recorder/encode/stream_probe.h"
#include "util/result.h"

namespace brivel::recorder {

// The summary with frames_encoded from <folder>/screen.mp4, remuxed first when it is still the
// fragmented file; fails when the file holds no frame that plays.
Result<RecordingSummary> salvage_recording(RecordingSummary summary, const MediaTools& tools);

}  // namespace brivel::recorder
