/*
 * Picks CPU cores and confines threads and child processes to them through Linux affinity masks.
 * BusyLoops::start holds a ThreadOnCores only while it spawns, so the shells keep the mask after
 * the caller gets its own back.
 */
#include "integration/app/pinned_cores.h"

#include <pthread.h>

#include <charconv>
#include <sstream>

namespace brivel::testing {

std::vector<int> allowed_cores(size_t n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  // Pid 0 means the calling thread, so under a live ThreadOnCores this sees only the pinned cores.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (size_t c = 0; c < CPU_SETSIZE && out.size() < n; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(static_cast<int>(c));
  return out;
}

std::vector<int> parse_core_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    int c = -1;
    auto r = std::from_chars(part.data(), part.data() + part.size(), c);
    // The whole part must parse, and from_chars skips no spaces: "2, 3,4x" gives {2}.
    if (r.ec == std::errc() && r.ptr == part.data() + part.size() && c >= 0 && c < CPU_SETSIZE) out.push_back(c);
  }
  return out;
}

ThreadOnCores::ThreadOnCores(const std::vector<int>& cores) {
  CPU_ZERO(&before_);
  // The old mask is read before any change; without it pinned_ stays false and the destructor
  // restores nothing.
  if (cores.empty() || pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) != 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(static_cast<size_t>(c), &set);
  pinned_ = pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

ThreadOnCores::~ThreadOnCores() {
  if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
}

Result<BusyLoops> BusyLoops::start(const std::vector<int>& cores, int loops) {
  ThreadOnCores pinned(cores);
  BusyLoops b;
  for (int i = 0; i < loops; ++i) {
    proc::SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", "while :; do :; done"};
    o.nice = 0;
    auto child = proc::spawn(o);
    // Returning here destroys b, which kills the loops already started.
    if (!child) return err("busy loop: " + child.error());
    b.loops_.push_back(std::move(*child));
  }
  return b;
}

BusyLoops::~BusyLoops() {
  for (auto& l : loops_) {
    // A reaped child's pid may already belong to another process.
    if (l.pid() <= 0 || l.reaped()) continue;
    l.kill();
    (void)l.wait();
  }
}

}  // namespace brivel::testing
