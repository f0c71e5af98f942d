#pragma once
// The whole application shell: the Qt shell implements it in src/platform/shell, and set-up
// and the platform's wiring pass it around. Everything else takes the part it uses
// (MainLoop, WindowShell, TrayShell; each header says its threading rule), and tests hand it
// fakes of only those parts.
#include "shell/main_loop.h"
#include "shell/tray_shell.h"
#include "shell/window_shell.h"

namespace brivel {

class ShellApi : public MainLoop, public WindowShell, public TrayShell {};

}  // namespace brivel
