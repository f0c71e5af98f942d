#include "proc/child_reaper.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "util/named_thread.h"

namespace brivel::proc {
namespace {

// Checks often at first, then settles: a dropped child is most often about to end.
constexpr std::chrono::milliseconds kFirstPoll{5};
constexpr std::chrono::milliseconds kSlowestPoll{200};

// True once the pid is reaped (or is no child of ours any more).
bool reap_if_ended(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

Status start_named_thread(std::function<void()> body) {
  BRIVEL_TRY_ASSIGN(auto thread, spawn_named("brivel-reaper", std::move(body)));
  thread.detach();
  return {};
}

}  // namespace

ChildReaper::ChildReaper(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

ChildReaper& ChildReaper::instance() {
  static ChildReaper* reaper = new ChildReaper(start_named_thread);
  return *reaper;
}

Status ChildReaper::ensure_running() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return {};
    running_ = true;
  }
  Status started = err("no thread starter");
  try {
    if (start_thread_) started = start_thread_([this] { run(); });
  } catch (...) {
    started = err("the reaper's thread could not be started");
  }
  if (!started) {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  return started;
}

void ChildReaper::adopt(pid_t pid) noexcept {
  if (pid <= 0) return;
  try {
    std::lock_guard lock(mutex_);
    pending_.push_back(pid);
  } catch (...) {
    return;  // no memory for one pid: the child is left to its zombie state rather than the process ended
  }
  adopted_.notify_one();
}

size_t ChildReaper::sweep() {
  std::lock_guard lock(mutex_);
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), reap_if_ended), pending_.end());
  return pending_.size();
}

void ChildReaper::run() {
  auto poll = kFirstPoll;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      adopted_.wait(lock, [this] { return !pending_.empty(); });
      poll = kFirstPoll;
    }
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), reap_if_ended), pending_.end());
    if (pending_.empty()) continue;
    adopted_.wait_for(lock, poll);
    poll = std::min(poll * 2, kSlowestPoll);
  }
}

}  // namespace brivel::proc
