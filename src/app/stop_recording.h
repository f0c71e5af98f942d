#pragma once
// The one way a recording ends, whether the user asked or it stopped by itself: the
// annotation overlay goes (its ink would otherwise stay over the screen), then the session
// stops with its cause.
#include <string>

#include "recorder/session/controller.h"
#include "recorder/session/stop_cause.h"
#include "recorder/session/stop_session.h"
#include "shell/window_shell.h"
#include "util/result.h"

namespace brivel::app {

// `windows` may be null (no shell yet): then only the session stops. The project id, or the
// stop step's error.
Result<std::string> stop_recording_session(WindowShell* windows, recorder::RecorderController& recorder,
                                           const recorder::FinalizeSteps& finalize,
                                           recorder::StopCause cause = recorder::StopCause::Requested);

}  // namespace brivel::app
