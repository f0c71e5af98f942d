#pragma once
// Bodies of the recorder's synchronous commands. Each takes the "recorder" state and answers
// JSON, or the error's display text as the message.
#include <nlohmann/json.hpp>

#include "recorder/session/controller.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::commands {

// null, or "录制状态错误: 当前状态（{phase}）不能暂停" / "录制状态错误: 没有进行中的录制".
Result<PageJson> pause_recording(recorder::RecorderController& recorder);
// null, or "录制状态错误: 当前状态（{phase}）不能恢复" / "录制状态错误: 没有进行中的录制".
Result<PageJson> resume_recording(recorder::RecorderController& recorder);
// {"phase", "projectId", "elapsedSec", "error"}; never fails.
Result<PageJson> recorder_state(recorder::RecorderController& recorder);

}  // namespace brivel::commands
