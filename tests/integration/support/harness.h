#pragma once
#include <string>

namespace brivel::testing {

// The harness's folder (BRIVEL_HARNESS_DIR); its env file is loaded before any test runs,
// so DISPLAY, XDG_RUNTIME_DIR and PULSE_SERVER point at the harness's own servers only.
std::string harness_dir();
std::string harness_display();

}  // namespace brivel::testing
