#pragma once
// A busy machine on demand: the app (and everything it starts) on a few cores, with busy
// loops beside it on the same cores. Affinity is inherited at fork, so whatever the calling
// thread starts while a ThreadOnCores is alive runs on those cores, and so do its children.
#include <sched.h>

#include <string>
#include <vector>

#include "proc/process.h"
#include "util/result.h"

namespace brivel::testing {

// The first `n` cores this process may run on; fewer when it may not run on that many.
std::vector<int> allowed_cores(size_t n);

// "2,3" -> {2, 3}; empty or malformed parts are left out.
std::vector<int> parse_core_list(const std::string& text);

// Pins the calling thread to `cores` until it goes out of scope.
class ThreadOnCores {
 public:
  explicit ThreadOnCores(const std::vector<int>& cores);
  ~ThreadOnCores();
  ThreadOnCores(const ThreadOnCores&) = delete;
  ThreadOnCores& operator=(const ThreadOnCores&) = delete;

 private:
  cpu_set_t before_;
  bool pinned_ = false;
};

// `loops` shell busy loops on `cores`, at the normal priority, until it goes out of scope.
class BusyLoops {
 public:
  static Result<BusyLoops> start(const std::vector<int>& cores, int loops);
  BusyLoops() = default;
  BusyLoops(BusyLoops&&) = default;
  BusyLoops& operator=(BusyLoops&&) = default;
  ~BusyLoops();

 private:
  std::vector<proc::Child> loops_;
};

}  // namespace brivel::testing
