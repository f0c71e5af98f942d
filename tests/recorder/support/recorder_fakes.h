#pragma once
// Helpers the recorder's tests share: a scripted time source, an EmitFn that keeps every
// event, and a controller with a running session.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "recorder/session/controller.h"

namespace brivel::recorder::testing {

class FakeTime {
 public:
  TimeSource source() {
    return [this] { return MonoClock::time_point(std::chrono::nanoseconds(ns_.load())); };
  }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<int64_t> ns_{1'000'000'000};
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

class EventLog {
 public:
  EmitFn emit_fn() {
    return [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lk(m_);
      events_.push_back({name, payload});
    };
  }
  std::vector<Event> events() {
    std::lock_guard lk(m_);
    return events_;
  }
  size_t size() {
    std::lock_guard lk(m_);
    return events_.size();
  }

 private:
  std::mutex m_;
  std::vector<Event> events_;
};

// What the start sequence leaves behind: a session with this clock, phase recording, and the
// start's own "recorder://state".
inline void put_running_session(RecorderController& c, SharedClock clock, std::string project_id = "2026-12-16-abc123") {
  auto state = c.shared()->lock();
  RecordingSession s;
  s.project_id = std::move(project_id);
  s.clock = std::move(clock);
  state->session = std::move(s);
  state->phase = RecorderPhase::recording();
  emit_recorder_state(state->phase, state->session_ptr(), c.emit());
}

inline void set_phase(RecorderController& c, RecorderPhase phase, bool drop_session) {
  auto state = c.shared()->lock();
  if (drop_session) state->session.reset();
  state->phase = std::move(phase);
  emit_recorder_state(state->phase, state->session_ptr(), c.emit());
}

}  // namespace brivel::recorder::testing
