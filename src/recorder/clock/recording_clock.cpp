/*
 * Turns readings of a monotonic time source into recorded time by taking out the pauses. Under one
 * mutex, pause() and resume() keep a running total, which the elapsed calls subtract, and a list
 * of ended pauses, which position_at walks to place a past moment. The pause in progress is in
 * neither until resume() closes it, so both kinds of query look at it separately.
 */
#include "recorder/clock/recording_clock.h"

#include <algorithm>

namespace brivel::recorder {

// now_ must stay declared before started_at_: members initialise in declaration order, and
// started_at_ calls it.
RecordingClock::RecordingClock(TimeSource now) : now_(std::move(now)), started_at_(now_()) {}

namespace {

double to_seconds(std::chrono::nanoseconds d) {
  auto ns = d.count();
  double v = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  return std::max(0.0, v);
}

}  // namespace

std::chrono::nanoseconds RecordingClock::elapsed_at_locked(MonoClock::time_point t) const {
  using std::chrono::nanoseconds;
  nanoseconds a = std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(t - started_at_));
  nanoseconds c{0};
  if (paused_at_) c = std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(t - *paused_at_));
  // With 10 s since the start, 2 s of ended pauses and an open pause 3 s old, this gives 5 s.
  return std::max(nanoseconds(0), a - paused_total_ - c);
}

std::chrono::nanoseconds RecordingClock::elapsed() const {
  std::lock_guard lk(m_);
  return elapsed_at_locked(now_());
}

double RecordingClock::elapsed_seconds() const { return to_seconds(elapsed()); }

double RecordingClock::elapsed_seconds_at(MonoClock::time_point t) const {
  std::lock_guard lk(m_);
  return to_seconds(elapsed_at_locked(t));
}

RecordingClock::Position RecordingClock::position_at(MonoClock::time_point t) const {
  using std::chrono::nanoseconds;
  std::lock_guard lk(m_);
  if (t < started_at_) return {Position::Where::BeforeStart, to_seconds(std::chrono::duration_cast<nanoseconds>(started_at_ - t))};
  if (paused_at_ && t >= *paused_at_) return {Position::Where::Paused, 0};
  nanoseconds before{0};
  for (const Pause& p : pauses_) {
    // With one pause from 4 s to 6 s, 5 s is Paused, 6 s reads 4 and 7 s reads 5; the oldest-first
    // order lets the walk stop at the first later pause.
    if (t < p.from) break;
    if (t < p.to) return {Position::Where::Paused, 0};
    before += std::chrono::duration_cast<nanoseconds>(p.to - p.from);
  }
  return {Position::Where::Recorded, to_seconds(std::chrono::duration_cast<nanoseconds>(t - started_at_) - before)};
}

void RecordingClock::pause() {
  std::lock_guard lk(m_);
  if (!paused_at_) paused_at_ = now_();
}

void RecordingClock::resume() {
  std::lock_guard lk(m_);
  if (paused_at_) {
    const MonoClock::time_point now = now_();
    auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *paused_at_);
    paused_total_ += std::max(std::chrono::nanoseconds(0), d);
    pauses_.push_back({*paused_at_, std::max(*paused_at_, now)});
    paused_at_.reset();
  }
}

bool RecordingClock::paused() const {
  std::lock_guard lk(m_);
  return paused_at_.has_value();
}

}  // namespace brivel::recorder
