/*
 * Passes pause, resume and status requests to the recorder controller; the first two answer JSON
 * null on success and otherwise return its error.
 */
#include "commands/recorder_commands.h"

namespace brivel::commands {

Result<PageJson> pause_recording(recorder::RecorderController& recorder) {
  BRIVEL_TRY(recorder.pause());
  return PageJson(nullptr);
}

Result<PageJson> resume_recording(recorder::RecorderController& recorder) {
  BRIVEL_TRY(recorder.resume());
  return PageJson(nullptr);
}

Result<PageJson> recorder_state(recorder::RecorderController& recorder) {
  return recorder::recorder_status_json(recorder.status());
}

}  // namespace brivel::commands
