#pragma once
// Recording time without the pauses, shared by the encoder thread, the PCM writers and the
// cursor sampler. The time source is injectable so tests can script it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brivel::recorder {

using MonoClock = std::chrono::steady_clock;
using TimeSource = std::function<MonoClock::time_point()>;

class RecordingClock {
 public:
  explicit RecordingClock(TimeSource now = [] { return MonoClock::now(); });

  // Seconds recorded so far, pauses left out, never negative.
  double elapsed_seconds() const;
  std::chrono::nanoseconds elapsed() const;
  // The recorded time at an earlier moment `t` of the time source, as the pauses known now
  // count it (a moment before the start reads 0).
  double elapsed_seconds_at(MonoClock::time_point t) const;
  void pause();   // sets the pause mark unless already set
  void resume();  // adds the finished pause to the total
  bool paused() const;
  MonoClock::time_point now() const { return now_(); }

 private:
  std::chrono::nanoseconds elapsed_at_locked(MonoClock::time_point t) const;
  TimeSource now_;
  mutable std::mutex m_;
  MonoClock::time_point started_at_;
  std::chrono::nanoseconds paused_total_{0};
  std::optional<MonoClock::time_point> paused_at_;
};

using SharedClock = std::shared_ptr<RecordingClock>;

}  // namespace brivel::recorder
