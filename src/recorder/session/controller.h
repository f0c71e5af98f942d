#pragma once
// The recorder's one shared object: the controller lock over the running session and the
// phase, and the callback through which the recorder publishes its events.
//
// Lock order: the controller lock first, then a recording clock's lock. The controller lock
// is a plain mutex, not re-entrant.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/result.h"
#include "recorder/session/emit_fn.h"
#include "recorder/session/phase.h"
#include "recorder/session/session.h"
#include "recorder/session/status.h"
#include "recorder/session/stop_cause.h"

namespace brivel::recorder {

struct ControllerState {
  std::optional<RecordingSession> session;
  RecorderPhase phase = RecorderPhase::idle();

  const RecordingSession* session_ptr() const { return session ? &*session : nullptr; }
};

// A mutex over a ControllerState. The recorder's threads keep shares of it.
class ControllerCell {
 public:
  // The state while the lock is held; the lock goes with the guard.
  class Guard {
   public:
    ControllerState& operator*() const { return *state_; }
    ControllerState* operator->() const { return state_; }

   private:
    friend class ControllerCell;
    Guard(std::mutex& m, ControllerState& s) : lock_(m), state_(&s) {}
    std::unique_lock<std::mutex> lock_;
    ControllerState* state_;
  };

  Guard lock() { return Guard(mutex_, state_); }

 private:
  std::mutex mutex_;
  ControllerState state_;
};

using SharedControllerState = std::shared_ptr<ControllerCell>;

class RecorderController {
 public:
  explicit RecorderController(EmitFn emit)
      : shared_(std::make_shared<ControllerCell>()), emit_(std::move(emit)) {}

  const SharedControllerState& shared() const { return shared_; }
  const EmitFn& emit() const { return emit_; }

  // recording → paused; refused in any other phase or without a session, changing nothing.
  Status pause();
  // paused → recording; the pause is added to the clock's paused total.
  Status resume();
  RecorderStatus status() const;

  // How a recording whose encoder or sound writer ended early is stopped (the stop step with
  // the app's finalisation). Set once by set-up before any recording; the ticker calls it.
  using SelfStop = std::function<void(StopCause)>;
  void set_self_stop(SelfStop stop) { self_stop_ = std::move(stop); }
  const SelfStop& self_stop() const { return self_stop_; }

 private:
  SharedControllerState shared_;
  EmitFn emit_;
  SelfStop self_stop_;
};

}  // namespace brivel::recorder
