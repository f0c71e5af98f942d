/*
 * Turns the running session into a FinalizeJob. Taking it out under the lock settles which caller
 * stops it: a second call finds the phase finalizing and gets an error. The joins run without the
 * lock, so they do not hold up others who need it.
 */
#include "recorder/stop.h"

#include "log/log.h"

namespace brivel::recorder {

StopOutcome stop_recorder_session(RecorderController& controller, FinalizeOptions options) {
  std::optional<RecordingSession> taken;
  {
    auto state = controller.shared()->lock();
    if (!state->phase.is(PhaseKind::Recording) && !state->phase.is(PhaseKind::Paused)) {
      return RecorderError::state(std::string("当前状态（") + phase_wire_name(state->phase) + "）不能停止");
    }
    if (!state->session) return RecorderError::state("没有进行中的录制");
    taken = std::move(state->session);
    // A moved-from optional still counts as engaged; the reset is what makes the controller's
    // session empty.
    state->session.reset();
    state->phase = RecorderPhase::finalizing();
    if (controller.emit()) emit_recorder_state(state->phase, nullptr, controller.emit());
  }
  RecordingSession& session = *taken;
  const std::string project_id = session.project_id;

  FinalizeJob job;
  if (session.cursor_sampler) {
    // The start's sampler seam hands back no samples yet: the track is present but empty.
    session.cursor_sampler->stop_and_join();
    session.cursor_sampler.reset();
    job.cursor_track = std::vector<CursorSample>{};
  }
  session.encoder_stop->store(true);
  job.encoder_thread = std::move(session.encoder_thread);
  session.encoder_thread.reset();
  // Must precede the joins below, which would otherwise wait for writers that nobody has told to
  // stop.
  session.audio_stop->store(true);
  session.ticker_stop->store(true);
  for (auto& writer : session.pcm_writers) {
    auto joined = writer.join();
    if (!joined) {
      LOG_WARN("brivel_lib::recorder", "音频写入线程异常终止");
      continue;
    }
    // The outer result fails when the thread ended abnormally; the inner one is empty when a
    // writer has no track to give, which is not logged.
    if (*joined) job.pcm_tracks.push_back(**joined);
  }
  job.frames_dropped = session.frames_dropped;
  job.controller = controller.shared();
  job.emit = controller.emit();
  job.options = std::move(options);
  start_finalize_thread(std::move(job));
  return project_id;
}

}  // namespace brivel::recorder
