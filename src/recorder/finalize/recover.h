#pragma once
// Recordings cut off by a crash, a kill or a power loss: a project folder with a screen.mp4
// (fragmented, as it is written while recording) but no project.json is finished at the
// next start as far as its files allow: the index moved to the front, the PCM tracks mixed
// in (their format notes say rate and channels), cursor.json from the cursor journal, the
// camera track from what its upload delivered (unless it failed), project.json with ffprobe's duration and no
// dropped frames counted, and the thumbnail. A folder whose screen.mp4 cannot be read is
// left as it is and logged, never deleted; a folder whose "recording.lock" another running
// recorder holds is not touched.
#include <filesystem>

#include "recorder/encode/stream_probe.h"

namespace brivel::recorder {

enum class RecoveryOutcome { NotInterrupted, Recording, Recovered, Unrecoverable };

RecoveryOutcome recover_project_folder(const std::filesystem::path& folder, const MediaTools& tools);

// Every folder under `projects_root`, one after another; the outcomes go to the log.
void recover_interrupted_recordings(const std::filesystem::path& projects_root, const MediaTools& tools);

}  // namespace brivel::recorder
