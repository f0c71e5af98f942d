/*
 * Starts Xephyr as a child process, learns from its output which display it took, and ends it with
 * the object.
 */
#include "integration/x11/nested_display.h"

#include <unistd.h>

namespace brivel::testing {

Result<std::unique_ptr<NestedDisplay>> NestedDisplay::start(const std::vector<std::string>& screens) {
  std::unique_ptr<NestedDisplay> d(new NestedDisplay());
  proc::SpawnOptions o;
  o.program = "Xephyr";
  // Xephyr picks a free display and writes its number to descriptor 1, the pipe read below;
  // reading up to the newline also waits until the server is ready.
  o.args = {"-displayfd", "1"};
  for (const auto& s : screens) {
    o.args.push_back("-screen");
    o.args.push_back(s);
  }
  // -noreset: the server stays up between the clients that come and go during a test.
  o.args.insert(o.args.end(), {"+xinerama", "-nolisten", "tcp", "-noreset"});
  o.out = proc::Stdio::Pipe;
  o.nice = 0;
  auto child = proc::spawn(o);
  if (!child) return std::move(child).take_error();
  d->xephyr_ = std::move(*child);
  auto out = d->xephyr_.take_stdout();
  std::string num;
  char ch = 0;
  while (::read(out.get(), &ch, 1) == 1 && ch != '\n') num.push_back(ch);
  if (num.empty()) return err("Xephyr gave no display number");
  d->name_ = ":" + num;
  return d;
}

NestedDisplay::~NestedDisplay() {
  // A failed spawn also ends here, with no process to kill.
  if (xephyr_.pid() > 0 && !xephyr_.reaped()) {
    xephyr_.kill();
    xephyr_.wait();
  }
}

}  // namespace brivel::testing
