#pragma once
// Stopping a recording: under the controller lock the session is taken out and the phase
// set to finalizing (and published); outside it the cursor sampler and the PCM writers are
// ended and collected, the encoder told to finish, and the rest handed to "brivel-finalize".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recorder/audio/pcm_writer.h"
#include "recorder/cursor/cursor_track.h"
#include "recorder/encode/encoder.h"
#include "recorder/session/controller.h"
#include "recorder/session/space_reserve.h"
#include "recorder/session/stop_cause.h"
#include "util/file_lock.h"
#include "util/result.h"

namespace brivel::recorder {

struct FinalizeJob {
  std::vector<PcmTrack> pcm_tracks;
  std::optional<std::vector<CursorSample>> cursor_track;  // absent: the session had no sampler
  std::optional<JoinHandle<Result<RecordingSummary>>> encoder_thread;
  DroppedFrameCounter frames_dropped;
  SharedControllerState controller;
  EmitFn emit;
  std::shared_ptr<FileLock> folder_lock;  // let go once project.json is written (or the finalisation failed)
  std::optional<RecordingSummary> started;  // the start's summary, for a failed encoder's file
  SpaceReserve space_reserve;               // released as finalisation begins
  StopCause cause = StopCause::Requested;   // a recording that stopped by itself tells the user why
};

// The slow steps of finalisation, given to the stop step by set-up (tests script them).
struct FinalizeSteps {
  // Cursor track, audio mux, camera: never fails; gives the summary back completed.
  std::function<RecordingSummary(RecordingSummary, const DroppedFrameCounter&,
                                 const std::optional<std::vector<CursorSample>>&, const std::vector<PcmTrack>&)>
      post_process;
  // Writes project.json (and starts the thumbnail). Runs with the controller lock held.
  std::function<void(const RecordingSummary&)> write_project;
  // When the encoder failed, or the recording stopped by itself or on a full disk: the given
  // summary with frames_encoded from what screen.mp4 on disk holds (made seekable when it is
  // not yet), or why nothing there plays.
  std::function<Result<RecordingSummary>(RecordingSummary started)> salvage;
};

// The project id, or "录制状态错误: 当前状态（{phase}）不能停止" / "没有进行中的录制".
Result<std::string> stop_recorder_session(RecorderController& controller, const FinalizeSteps& steps,
                                          StopCause cause = StopCause::Requested);

// The body of "brivel-finalize": joins the encoder, post-processes, writes the project and
// sets the phase to idle, published under the lock. A failed encoder whose file still plays
// is kept the same way, and the phase becomes failed with a notice saying it was kept; only
// when nothing can be kept is the phase failed with the error's text and no project written.
void finalize_recording(FinalizeJob job, const FinalizeSteps& steps);

}  // namespace brivel::recorder
