#pragma once
// The application's main loop as the core sees it: the one event queue to every page, tasks
// run later on the main thread, and the exit. Every call may come from any thread and never
// waits for the main thread.
#include <chrono>
#include <functional>
#include <string>

#include "util/page_json.h"

#include "util/result.h"

namespace brivel {

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Queues an event for every listener of every page (FIFO, delivered on the main thread).
  virtual Status emit_event(const std::string& event, const PageJson& payload) = 0;
  // Runs `task` on the main thread later; never waits.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Runs `task` on the main thread once `delay` has passed; never waits.
  virtual void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Ends the process with `code` after flushing the log.
  virtual void exit_app(int code) = 0;
};

}  // namespace brivel
