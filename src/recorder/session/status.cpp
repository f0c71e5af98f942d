/*
 * Builds the status snapshot from the phase and the session, turns it into JSON and hands it to
 * the emitter, if there is one. A null session leaves no project id and zero elapsed time.
 */
#include "recorder/session/status.h"

#include <cmath>

namespace brivel::recorder {

RecorderStatus build_recorder_status(const RecorderPhase& phase, const RecordingSession* session) {
  RecorderStatus s;
  s.phase = phase_wire_name(phase);
  if (session) {
    s.project_id = session->project_id;
    s.elapsed_sec = session->clock ? session->clock->elapsed_seconds() : 0.0;
  }
  if (phase.is(PhaseKind::Failed)) s.error = phase.error;
  return s;
}

PageJson recorder_status_json(const RecorderStatus& s) {
  PageJson j = PageJson::object();
  j["phase"] = s.phase;
  j["projectId"] = s.project_id ? PageJson(*s.project_id) : PageJson(nullptr);
  // JSON has no NaN or infinity, so such a time goes out as null.
  j["elapsedSec"] = std::isfinite(s.elapsed_sec) ? PageJson(s.elapsed_sec) : PageJson(nullptr);
  j["error"] = s.error ? PageJson(*s.error) : PageJson(nullptr);
  return j;
}

void emit_recorder_state(const RecorderPhase& phase, const RecordingSession* session, const EmitFn& emit) {
  if (!emit) return;
  emit(kRecorderStateEvent, recorder_status_json(build_recorder_status(phase, session)));
}

}  // namespace brivel::recorder
