#pragma once
// The X benchmarks run on an Xvfb of their own, so the figures do not depend on what else is
// on the desktop: started here, its display put in DISPLAY for this process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "proc/process.h"

namespace brivel::bench {

// The running Xvfb of one screen of `geometry` (e.g. "1920x1080x24"); nullopt, with the reason
// printed, when it does not start or names no display.
inline std::optional<proc::Child> start_private_xvfb(const char* geometry) {
  proc::SpawnOptions o;
  o.program = "Xvfb";
  o.args = {"-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"};
  o.out = proc::Stdio::Pipe;
  o.nice = 0;
  auto xvfb = proc::spawn(o);
  if (!xvfb) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", xvfb.error().c_str());
    return std::nullopt;
  }
  auto out = xvfb->take_stdout();
  std::string num;
  char ch = 0;
  while (::read(out.get(), &ch, 1) == 1 && ch != '\n') num.push_back(ch);
  if (num.empty()) {
    std::fprintf(stderr, "Xvfb gave no display number\n");
    return std::nullopt;
  }
  ::setenv("DISPLAY", (":" + num).c_str(), 1);
  return std::move(*xvfb);
}

}  // namespace brivel::bench
