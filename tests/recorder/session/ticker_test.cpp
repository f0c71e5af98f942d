#include "recorder/session/ticker.h"

#include <gtest/gtest.h>

#include <thread>

#include "recorder/support/recorder_fakes.h"

namespace brivel::recorder {
namespace {
using namespace std::chrono_literals;
using namespace testing;

// Waits until the log holds at least `n` events (the ticker runs on its own thread).
void wait_for_events(EventLog& log, size_t n) {
  for (int i = 0; i < 400 && log.size() < n; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(log.size(), n);
}

struct StartedTicker {
  SharedFlag stop = make_flag();
  LevelCell level = make_level_cell();
  JoinHandle<void> thread;
};

// As the start does it: the ticker is spawned while the start holds the controller lock,
// then the session is stored, the phase set and published, and the lock released.
StartedTicker start_like_the_recorder(RecorderController& c, SharedClock clock) {
  StartedTicker t;
  auto state = c.shared()->lock();
  auto spawned = spawn_status_ticker(t.stop, c.shared(), c.emit(), t.level);
  EXPECT_TRUE(spawned.ok());
  if (spawned.ok()) t.thread = std::move(*spawned);
  std::this_thread::sleep_for(30ms);  // give the ticker the chance to run ahead, if it could
  RecordingSession s;
  s.project_id = "p-tick";
  s.clock = std::move(clock);
  s.ticker_stop = t.stop;
  s.level_cell = t.level;
  state->session = std::move(s);
  state->phase = RecorderPhase::recording();
  emit_recorder_state(state->phase, state->session_ptr(), c.emit());
  return t;
}

TEST(RecorderTicker, StateThenLevelEveryRoundAfterTheStartsOwnEvent) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  StartedTicker t = start_like_the_recorder(c, std::make_shared<RecordingClock>(time.source()));
  wait_for_events(log, 7);

  // The stop step: phase finalizing and its event under the lock, session taken out.
  set_phase(c, RecorderPhase::finalizing(), true);
  ASSERT_TRUE(t.thread.join().ok());

  auto events = log.events();
  ASSERT_EQ(events[0].name, "recorder://state");  // the start's own
  EXPECT_EQ(events[0].payload["phase"], "recording");
  EXPECT_EQ(events[0].payload["projectId"], "p-tick");
  size_t finalizing = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    if (events[i].name == "recorder://state" && events[i].payload["phase"] == "finalizing") {
      finalizing = i;
      break;
    }
    // Rounds alternate: state (recording, with the session), then level 0 without a microphone.
    if (i % 2 == 1) {
      EXPECT_EQ(events[i].name, "recorder://state") << i;
      EXPECT_EQ(events[i].payload["phase"], "recording");
      EXPECT_EQ(events[i].payload["projectId"], "p-tick");
    } else {
      EXPECT_EQ(events[i].name, "recorder://level") << i;
      EXPECT_EQ(events[i].payload, (nlohmann::json{{"level", 0}}));
    }
  }
  ASSERT_GE(finalizing, 7u);
  // After the stop's event only the level event of a round that already had the lock may follow.
  ASSERT_LE(events.size() - finalizing - 1, 1u);
  if (events.size() > finalizing + 1) {
    EXPECT_EQ(events.back().name, "recorder://level");
  }
  EXPECT_EQ(events[finalizing].payload["projectId"], nullptr);
  EXPECT_EQ(events[finalizing].payload["elapsedSec"], 0.0);
}

TEST(RecorderTicker, WhilePausedElapsedStaysAndTheLevelIsPassedOn) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  StartedTicker t = start_like_the_recorder(c, std::make_shared<RecordingClock>(time.source()));
  time.advance(2s);
  t.level->store(42);
  ASSERT_FALSE(c.pause());
  size_t paused_from = log.size();
  for (int i = 0; i < 4; ++i) {
    time.advance(10s);
    std::this_thread::sleep_for(130ms);
  }
  t.stop->store(true);
  ASSERT_TRUE(t.thread.join().ok());

  auto events = log.events();
  int state_events = 0;
  for (size_t i = paused_from; i < events.size(); ++i) {
    if (events[i].name == "recorder://state") {
      ++state_events;
      EXPECT_EQ(events[i].payload["phase"], "paused");
      EXPECT_EQ(events[i].payload["elapsedSec"], 2.0);
    } else {
      EXPECT_EQ(events[i].payload["level"], 42);
    }
  }
  EXPECT_GE(state_events, 3);
  // The flag ended the ticker: nothing more arrives.
  size_t after = log.size();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(log.size(), after);
}

TEST(RecorderTicker, EndsAtOnceWhenThePhaseIsNotRunning) {
  EventLog log;
  RecorderController c(log.emit_fn());
  auto t = spawn_status_ticker(make_flag(), c.shared(), c.emit(), make_level_cell());
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t->join().ok());
  EXPECT_EQ(log.size(), 0u);
}

}  // namespace
}  // namespace brivel::recorder
