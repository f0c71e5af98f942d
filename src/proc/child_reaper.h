#pragma once
// The one reaper for children whose handle went while they still ran: their pids wait in a
// list that one background thread polls without blocking, so none is left a zombie and no
// destructor ever starts a thread. The thread is started from spawn, before any child of
// the process can be dropped; when it cannot be started, every later spawn tries again
// and also sweeps the list itself, so a failure costs at worst a zombie for a while.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "util/result.h"

namespace brivel::proc {

class ChildReaper {
 public:
  // Starts `body` on a thread of its own that outlives the caller; an error when it cannot.
  using ThreadStarter = std::function<Status(std::function<void()> body)>;

  explicit ChildReaper(ThreadStarter start_thread);
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Starts the polling thread unless it runs; safe to call from any thread, any number of times.
  Status ensure_running();
  // Takes over an unreaped child. Never blocks on the child and never throws.
  void adopt(pid_t pid) noexcept;
  // Reaps those adopted children that have ended; gives how many are still running.
  size_t sweep();

  // The process's reaper (never destroyed, so its thread may outlive static destruction).
  static ChildReaper& instance();

 private:
  void run();

  ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable adopted_;
  std::vector<pid_t> pending_;
  bool running_ = false;
};

}  // namespace brivel::proc
