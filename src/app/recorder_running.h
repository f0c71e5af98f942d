#pragma once
// Whether a recording is under way, for the record shortcut: it stops one, or shows the bar.
#include "recorder/session/controller.h"

namespace brivel::app {

// The recorder's phase is recording or paused; the controller lock is held only for the read.
bool recorder_is_running(recorder::RecorderController& recorder);

}  // namespace brivel::app
