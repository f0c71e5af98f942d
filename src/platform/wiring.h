#pragma once
#include "platform/shell/run.h"

namespace brivel::platform {

// Everything the app plugs into the shell: the recorder and export state, the command
// bodies of every subsystem on the X11, PulseAudio and desktop backends, and the media scheme.
ShellWiring make_app_wiring();

}  // namespace brivel::platform
