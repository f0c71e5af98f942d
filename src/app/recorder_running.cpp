/*
 * Both phase comparisons run under one lock, but the answer can age once returned.
 */
#include "app/recorder_running.h"

namespace brivel::app {

bool recorder_is_running(recorder::RecorderController& recorder) {
  auto state = recorder.shared()->lock();
  return state->phase.is(recorder::PhaseKind::Recording) || state->phase.is(recorder::PhaseKind::Paused);
}

}  // namespace brivel::app
