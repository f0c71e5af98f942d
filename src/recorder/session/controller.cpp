/*
 * Switches the recorder between recording and paused, and reports its status. One guard spans the
 * check, the clock, the phase and the event, so other threads holding the lock never see the clock
 * and phase disagree, and events go out in the order of the changes.
 */
#include "recorder/session/controller.h"

#include <string>

namespace brivel::recorder {
namespace {

// Pause and resume share their checks; `apply` changes the clock under the controller lock.
template <class Apply>
Status change_phase(ControllerCell& cell, const EmitFn& emit, PhaseKind from, PhaseKind to, const char* refusal,
                    Apply apply) {
  auto state = cell.lock();
  if (!state->phase.is(from))
    return Error::recorder_state(std::string("当前状态（") + phase_wire_name(state->phase) + "）" + refusal);
  if (!state->session) return Error::recorder_state("没有进行中的录制");
  // Takes the clock's lock inside the controller's, the order every caller must keep.
  if (state->session->clock) apply(*state->session->clock);
  state->phase = RecorderPhase{to, {}};
  emit_recorder_state(state->phase, state->session_ptr(), emit);
  return ok_status();
}

}  // namespace

Status RecorderController::pause() {
  return change_phase(*shared_, emit_, PhaseKind::Recording, PhaseKind::Paused, "不能暂停",
                      [](RecordingClock& c) { c.pause(); });
}

Status RecorderController::resume() {
  return change_phase(*shared_, emit_, PhaseKind::Paused, PhaseKind::Recording, "不能恢复",
                      [](RecordingClock& c) { c.resume(); });
}

RecorderStatus RecorderController::status() const {
  // The guard must outlive the call below, which reads the session through a pointer into the
  // locked state.
  auto state = shared_->lock();
  return build_recorder_status(state->phase, state->session_ptr());
}

}  // namespace brivel::recorder
