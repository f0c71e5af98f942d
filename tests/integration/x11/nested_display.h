#pragma once
// A Xephyr nested in the harness's display with heads of our choosing, joined by Xinerama
// (RandR there shows a single monitor). Stopped when the object goes.
#include <memory>
#include <string>
#include <vector>

#include "proc/process.h"
#include "util/result.h"

namespace brivel::testing {

class NestedDisplay {
 public:
  // `screens` are Xephyr's "WxH+X+Y" head specs, in order.
  static Result<std::unique_ptr<NestedDisplay>> start(const std::vector<std::string>& screens);
  ~NestedDisplay();
  NestedDisplay(const NestedDisplay&) = delete;
  NestedDisplay& operator=(const NestedDisplay&) = delete;
  const std::string& name() const { return name_; }  // ":N"

 private:
  NestedDisplay() = default;
  proc::Child xephyr_;
  std::string name_;
};

}  // namespace brivel::testing
