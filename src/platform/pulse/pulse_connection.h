#pragma once
// One PulseAudio client connection on a threaded main loop of its own. Never starts a
// server (no autospawn) and never waits longer than its time-outs, so a missing or stuck
// server cannot hang the caller.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace brivel::platform::pulse {

inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kOperationTimeout{2000};

class PulseConnection {
 public:
  // Error: the library's text ("Connection refused", "Timeout", ...).
  static Result<std::unique_ptr<PulseConnection>> open(std::chrono::milliseconds timeout = kConnectTimeout);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held: waits until `done` holds (checked after every signal) or the time is
  // up; false on time-out.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // With the lock held: waits for the operation to finish and releases it; cancels it on time-out.
  Status finish(pa_operation* op, std::chrono::milliseconds timeout = kOperationTimeout);
  // With the lock held: the library's text for the context's last error.
  std::string last_error() const;
  // With the lock held: called once, on the loop's thread, when a ready connection fails.
  void on_lost(std::function<void(const std::string&)> hook) { lost_hook_ = std::move(hook); }

 private:
  PulseConnection() = default;
  static void state_changed(pa_context* c, void* self);
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool was_ready_ = false;
  std::function<void(const std::string&)> lost_hook_;
};

// Holds the loop's lock for one scope.
class LoopLock {
 public:
  explicit LoopLock(PulseConnection& c) : c_(c) { c_.lock(); }
  ~LoopLock() { c_.unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  PulseConnection& c_;
};

}  // namespace brivel::platform::pulse
