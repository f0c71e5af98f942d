/*
 * Stops a session after hiding the annotation window; nothing about the hide is checked, so the
 * stop step's result alone decides the answer.
 */
#include "app/stop_recording.h"

#include "windows/window_helpers.h"

namespace brivel::app {

Result<std::string> stop_recording_session(WindowShell* windows, recorder::RecorderController& recorder,
                                           const recorder::FinalizeSteps& finalize, recorder::StopCause cause) {
  if (windows) windows::hide_annotation_window(*windows);
  return recorder::stop_recorder_session(recorder, finalize, cause);
}

}  // namespace brivel::app
