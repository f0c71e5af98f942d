#pragma once

namespace brivel::platform {

// The program's entry point: logging, the shell, the event loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace brivel::platform
