#pragma once
// The recorder's status snapshot: the payload of "recorder://state" and the answer of
// recorder_state.
#include <optional>
#include <string>

#include "util/page_json.h"

#include "recorder/session/emit_fn.h"
#include "recorder/session/phase.h"
#include "recorder/session/session.h"

namespace brivel::recorder {

inline constexpr const char* kRecorderStateEvent = "recorder://state";
inline constexpr const char* kRecorderLevelEvent = "recorder://level";

struct RecorderStatus {
  std::string phase;                      // wire name
  std::optional<std::string> project_id;  // the session's; none without a session
  double elapsed_sec = 0;                 // the session clock's; 0 without a session
  std::optional<std::string> error;       // the failed phase's text only
};

// The caller holds the controller lock; the session clock's lock is taken inside.
RecorderStatus build_recorder_status(const RecorderPhase& phase, const RecordingSession* session);

// {"phase", "projectId", "elapsedSec" (null when not finite), "error"}.
PageJson recorder_status_json(const RecorderStatus& status);

// Publishes "recorder://state". Called with the controller lock held by every phase change
// and by the ticker, so the events leave in the order of the changes.
void emit_recorder_state(const RecorderPhase& phase, const RecordingSession* session, const EmitFn& emit);

}  // namespace brivel::recorder
