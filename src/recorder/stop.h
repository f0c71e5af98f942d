#pragma once
// The stop step: under the controller lock the session leaves the controller and the phase
// becomes finalizing (published at once); then, without the lock, the cursor sampler, the
// encoder, the PCM writers and the ticker are told to stop in that order, the writers are
// joined, and "brivel-finalize" takes over the rest.
#include <string>
#include <variant>

#include "recorder/controller.h"
#include "recorder/finalize.h"

namespace brivel::recorder {

using StopOutcome = std::variant<std::string, RecorderError>;  // the project id

// Called by the stop_recording command (after hiding the annotation window) and by the
// Alt+Shift+R handler, on the event-loop thread.
StopOutcome stop_recorder_session(RecorderController& controller, FinalizeOptions options = {});

}  // namespace brivel::recorder
