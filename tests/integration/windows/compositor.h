#pragma once
// xcompmgr on the harness's display, for the tests that need a compositing manager (the shared
// harness runs without one). It is ended by its own pid when the object goes, and the object
// waits until the display has no compositing manager again.
#include <memory>

#include "proc/process.h"
#include "util/result.h"

namespace brivel::testing {

class Compositor {
 public:
  // Starts xcompmgr and waits until it owns _NET_WM_CM_S0.
  static Result<std::unique_ptr<Compositor>> start();
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

 private:
  Compositor() = default;
  proc::Child child_;
};

// Whether some client owns the display's compositing-manager selection now.
bool compositing_manager_owned();

}  // namespace brivel::testing
