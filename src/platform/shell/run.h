#pragma once
#include "app/app_wiring.h"
#include "platform/shell/schemes.h"

namespace brivel::platform {

struct ShellWiring {
  AppWiring app;
  // The media scheme's request logic; absent: every request answers not found.
  MediaRequestHandler media;
};

// The program's entry point: logging, the configuration, the shell, set-up, the event loop.
// Never returns: the process ends with the code given to exit_app, or 101 when start-up fails.
[[noreturn]] void run(int argc, char** argv, ShellWiring wiring);

}  // namespace brivel::platform
