#pragma once
// The capture thread both capture layers run: a "brivel-capture" thread whose body sets up,
// reports the set-up's result once, then grabs until halted. The start waits for that report;
// a body that returns or throws before reporting still answers it (with why), so a start
// never waits for ever on a set-up that died.
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "recorder/capture/capture_backend.h"

namespace brivel::recorder {

struct CaptureThreadState {
  std::atomic<bool> halt{false};
  std::unique_ptr<FrameConsumer> consumer;  // kept until the thread is collected
};

// The set-up's one answer. The first call counts; dropped unanswered (the body returned early
// or is unwinding from an exception), it answers the "ended abnormally" error.
class SetupReport {
 public:
  explicit SetupReport(std::shared_ptr<std::promise<Status>> promise) : promise_(std::move(promise)) {}
  SetupReport(const SetupReport&) = delete;
  SetupReport& operator=(const SetupReport&) = delete;
  ~SetupReport();
  // Answers `s` unless already answered; returns `s`.
  Status operator()(Status s);
  bool reported() const { return !promise_; }

 private:
  std::shared_ptr<std::promise<Status>> promise_;
};

using CaptureBody = std::function<Status(CaptureThreadState& state, SetupReport& report)>;

// Starts `body` on a capture thread and returns once it answered its set-up: the running
// thread, or the set-up's error (the thread then joined).
Result<std::unique_ptr<CaptureThread>> start_joined_capture_thread(CaptureBody body);

}  // namespace brivel::recorder
