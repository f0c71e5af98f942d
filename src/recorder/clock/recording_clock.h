#pragma once
// Recording time without the pauses, shared by the encoder thread, the PCM writers and the
// cursor sampler. The time source is injectable so tests can script it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
  // Where a moment `t` of the time source lies on the recording's time line: before the
  // start (how long before it), inside a pause (one that ended or the current one), or at
  // its recorded time. Sound is placed by the moment it was captured, which can be well
  // before the writer sees it, so the pauses that ended since are kept for this.
  struct Position {
    enum class Where { BeforeStart, Paused, Recorded };
    Where where = Where::Recorded;
    double seconds = 0;  // recorded seconds; before the start, the seconds until it
  };
  Position position_at(MonoClock::time_point t) const;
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
  struct Pause {
    MonoClock::time_point from, to;
  };
  std::vector<Pause> pauses_;  // ended pauses, oldest first
};

using SharedClock = std::shared_ptr<RecordingClock>;

}  // namespace brivel::recorder
