#include "commands/recorder_commands.h"

namespace brivel::commands {

Result<nlohmann::json> pause_recording(recorder::RecorderController& recorder) {
  if (auto e = recorder.pause()) return err(format_error(*e));
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> resume_recording(recorder::RecorderController& recorder) {
  if (auto e = recorder.resume()) return err(format_error(*e));
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> recorder_state(recorder::RecorderController& recorder) {
  return recorder::recorder_status_json(recorder.status());
}

}  // namespace brivel::commands
