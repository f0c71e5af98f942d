/*
 * Tells whether a recording is under way, testing both phases under one hold of the lock.
 */
#include "windows/recorder_running.h"

namespace brivel::windows {

bool recorder_is_running(recorder::RecorderController& recorder) {
  auto state = recorder.shared()->lock();
  return state->phase.is(recorder::PhaseKind::Recording) || state->phase.is(recorder::PhaseKind::Paused);
}

}  // namespace brivel::windows
