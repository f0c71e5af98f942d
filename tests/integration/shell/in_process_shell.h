// The shell in the test's own process: one QApplication and the configured windows, for
// tests that reach into Qt objects the app's own process would hide.
#pragma once

#include <functional>

class QApplication;

namespace brivel::platform {
class QtShell;
}

namespace brivel::testing {

/** Runs the event loop until `done` holds or `ms` pass; gives `done()` at the end. */
bool spin_events_until(const std::function<bool()>& done, int ms = 20000);

struct InProcessShell {
  QApplication* app = nullptr;
  platform::QtShell* shell = nullptr;
};

/** Makes the application (named `name`) and the shell with its windows created; once per process. */
InProcessShell start_shell_in_process(const char* name);

}  // namespace brivel::testing
