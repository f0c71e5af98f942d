/*
 * Drives the cursor sampling loop with scripted pointer states and a fake time, and checks which
 * samples it keeps. run_script ties the parts together: the loop asks ScriptedPointer for a state,
 * sleeps through FakeTime, which moves the time on at once, and ends when the pointer sets the
 * shared stop flag with its last state. The recording clock reads the same fake time, so pauses
 * and stalls are exact and cost no real waiting. The last test alone runs the sampler on a real
 * thread.
 */
#include "recorder/cursor/cursor_sampler.h"

#include <gtest/gtest.h>

#include <deque>

namespace brivel::recorder {
namespace {

using namespace std::chrono_literals;

// A scripted pointer: one state per tick; the sampler stops once the script is used up.
class ScriptedPointer : public PointerSource {
 public:
  ScriptedPointer(std::deque<std::optional<PointerState>> script, std::shared_ptr<std::atomic<bool>> stop)
      : script_(std::move(script)), stop_(std::move(stop)) {}
  // The script must not be empty here, as front() on an empty deque is undefined. The stop is set
  // while the last state is handed out, so the loop still handles that state and then asks no
  // more.
  std::optional<PointerState> query() override {
    ++queries;
    auto s = script_.front();
    script_.pop_front();
    if (script_.empty()) stop_->store(true);
    return s;
  }
  int queries = 0;

 private:
  std::deque<std::optional<PointerState>> script_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

struct FakeTime {
  MonoClock::time_point t{};
  std::vector<std::chrono::nanoseconds> sleeps;
  SamplerTiming timing() {
    // Both functions hold a pointer to this object, so it must stay in place for as long as the
    // timing is used.
    return {[this] { return t; }, [this](std::chrono::nanoseconds d) { sleeps.push_back(d); t += d; }};
  }
};

std::vector<CursorSample> run_script(std::deque<std::optional<PointerState>> script,
                                     CaptureRect rect = {0, 0, 1000, 500},
                                     std::function<void(FakeTime&, RecordingClock&, int)> per_tick = {}) {
  FakeTime time;
  auto clock = std::make_shared<RecordingClock>([&time] { return time.t; });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ScriptedPointer pointer(std::move(script), stop);
  SamplerTiming timing = time.timing();
  int tick = 0;
  if (per_tick) {
    auto inner_sleep = timing.sleep;
    // inner_sleep is captured by value because it lives only in this block, while the new function
    // runs later. The hook is called after the time has moved, with ticks counted from 1.
    timing.sleep = [&, inner_sleep](std::chrono::nanoseconds d) {
      inner_sleep(d);
      per_tick(time, *clock, ++tick);
    };
  }
  return sample_cursor_loop(rect, clock, stop, &pointer, timing);
}

PointerState at(int x, int y, bool pressed = false) { return {x, y, pressed}; }

TEST(CursorSampler, StillCursorGivesOneMoveAtTheStart) {
  auto s = run_script({at(500, 250), at(500, 250), at(500, 250), at(500, 250)});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, CursorEventKind::Move);
  EXPECT_DOUBLE_EQ(s[0].t, 0.0);
  EXPECT_DOUBLE_EQ(s[0].x, 0.5);
  EXPECT_DOUBLE_EQ(s[0].y, 0.5);
}

TEST(CursorSampler, ButtonHeldAtTheStartGivesDownFirst) {
  auto s = run_script({at(10, 10, true), at(10, 10, true), at(10, 10, false)});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].kind, CursorEventKind::Down);
  EXPECT_EQ(s[1].kind, CursorEventKind::Up);
}

TEST(CursorSampler, ButtonChangeWinsOverMovement) {
  // The second state both moves and presses, yet gives one sample: a Down that already carries the
  // new place, 400 / 1000 = 0.4.
  auto s = run_script({at(0, 0), at(400, 100, true), at(400, 100, false)});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].kind, CursorEventKind::Down);
  EXPECT_DOUBLE_EQ(s[1].x, 0.4);
  EXPECT_EQ(s[2].kind, CursorEventKind::Up);
  EXPECT_DOUBLE_EQ(s[2].x, 0.4);
}

TEST(CursorSampler, LeavingTheRectanglePinsTheFraction) {
  // Five states give four samples: 1200 and 1500 both pin to 1.0, so the third state is no
  // movement. Then y goes to 300 / 500 = 0.6, and the negative place pins to 0.
  auto s = run_script({at(900, 250), at(1200, 250), at(1500, 250), at(1500, 300), at(-40, -10)},
                      {0, 0, 1000, 500});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_DOUBLE_EQ(s[1].x, 1.0);
  EXPECT_DOUBLE_EQ(s[2].x, 1.0);  // moved along y only
  EXPECT_DOUBLE_EQ(s[2].y, 0.6);
  EXPECT_DOUBLE_EQ(s[3].x, 0.0);
  EXPECT_DOUBLE_EQ(s[3].y, 0.0);
}

TEST(CursorSampler, MovementThresholdIsStrict) {
  // 2 px of 10,000 is exactly 0.0002: no sample; 3 px is more.
  auto exact = run_script({at(0, 0), at(2, 0), at(0, 0)}, {0, 0, 10000, 10000});
  EXPECT_EQ(exact.size(), 1u);
  auto more = run_script({at(0, 0), at(3, 0)}, {0, 0, 10000, 10000});
  EXPECT_EQ(more.size(), 2u);
  // Slow drift adds up against the last kept sample, not the last tick.
  auto drift = run_script({at(0, 0), at(1, 0), at(2, 0), at(3, 0)}, {0, 0, 10000, 10000});
  // Measured from tick to tick the pointer would only ever move 0.0001, and the drift would never
  // be kept.
  ASSERT_EQ(drift.size(), 2u);
  EXPECT_DOUBLE_EQ(drift[1].x, 0.0003);
}

TEST(CursorSampler, EmptyRectangleGivesNothing) {
  // With no width or height there is no fraction to compute, so even the opening sample and the
  // press are left out.
  EXPECT_TRUE(run_script({at(1, 1), at(2, 2, true)}, {0, 0, 0, 100}).empty());
  EXPECT_TRUE(run_script({at(1, 1), at(2, 2, true)}, {0, 0, 100, -1}).empty());
}

TEST(CursorSampler, NoSamplesWhilePausedAndTimeContinuesAfter) {
  // Ticks 1..: pause after the 2nd tick for 1 s of scripted time, resume, move.
  std::deque<std::optional<PointerState>> script = {at(0, 0), at(100, 0), at(200, 0), at(300, 0)};
  auto s = run_script(script, {0, 0, 1000, 500}, [](FakeTime& time, RecordingClock& clock, int tick) {
    // The pause comes before the jump, so the whole second falls inside it. The resume waits for
    // the fifth sleep, which relies on the loop still sleeping while it is paused.
    if (tick == 2) {
      clock.pause();
      time.t += 1s;
    }
    if (tick == 5) clock.resume();
  });
  // The paused ticks made no query, so the script's third and fourth states come after the resume.
  ASSERT_EQ(s.size(), 4u);
  for (size_t i = 1; i < s.size(); ++i) EXPECT_GE(s[i].t, s[i - 1].t);
  EXPECT_LT(s.back().t, 0.2);  // the paused second is left out
}

TEST(CursorSampler, FailedQueriesAreSkipped) {
  // A failed query uses up a state but keeps nothing; the third state becomes the opening sample.
  auto s = run_script({std::nullopt, std::nullopt, at(5, 5)});
  ASSERT_EQ(s.size(), 1u);
}

TEST(CursorSampler, AStallDoesNotBurst) {
  FakeTime time;
  auto clock = std::make_shared<RecordingClock>([&time] { return time.t; });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::deque<std::optional<PointerState>> script(12, at(1, 1));
  ScriptedPointer pointer(script, stop);
  SamplerTiming timing = time.timing();
  int ticks = 0;
  timing.sleep = [&](std::chrono::nanoseconds d) {
    time.sleeps.push_back(d);
    time.t += d;
    // The stall is added to the time but not to the recorded sleeps, so the list holds only what
    // the loop asked for.
    if (++ticks == 3) time.t += 500ms;  // the system stalls while the thread sleeps
  };
  sample_cursor_loop({0, 0, 100, 100}, clock, stop, &pointer, timing);
  // 12 ticks: after the stall only one tick runs without sleeping before the grid resumes.
  EXPECT_EQ(pointer.queries, 12);
  EXPECT_EQ(time.sleeps.size(), 11u);
  for (auto d : time.sleeps) EXPECT_LE(d, kCursorTick);
}

TEST(CursorSampler, SpawnedThreadStopsAndHandsOverItsSamples) {
  auto clock = std::make_shared<RecordingClock>();
  struct Fixed : PointerSource {
    std::optional<PointerState> query() override { return PointerState{7, 7, false}; }
  };
  // The pointer never moves, so however many ticks fit into the 50 ms, only the opening sample is
  // kept, at 7 / 100 = 0.07.
  auto sampler = spawn_cursor_sampler({0, 0, 100, 100}, clock, [] { return std::make_unique<Fixed>(); });
  ASSERT_TRUE(sampler.ok());
  std::this_thread::sleep_for(50ms);
  auto samples = sampler->stop_and_join();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_DOUBLE_EQ(samples[0].x, 0.07);

  auto none = spawn_cursor_sampler({0, 0, 100, 100}, clock, [] { return std::unique_ptr<PointerSource>(); });
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->stop_and_join().empty());  // no pointer at all: an empty track, no crash
}

}  // namespace
}  // namespace brivel::recorder
