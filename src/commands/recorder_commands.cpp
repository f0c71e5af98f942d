#include "commands/recorder_commands.h"

namespace brivel::commands {

Result<nlohmann::json> pause_recording(recorder::RecorderController& recorder) {
  BRIVEL_TRY(recorder.pause());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> resume_recording(recorder::RecorderController& recorder) {
  BRIVEL_TRY(recorder.resume());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> recorder_state(recorder::RecorderController& recorder) {
  return recorder::recorder_status_json(recorder.status());
}

}  // namespace brivel::commands
