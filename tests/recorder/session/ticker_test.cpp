#include "recorder/session/ticker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "recorder/support/recorder_fakes.h"

namespace brivel::recorder {
namespace {
using namespace std::chrono_literals;
using namespace testing;

// Takes the ticker's sleep: each call ends a round and moves the fake time on by the period.
// The ticker may leave its n-th sleep only once the test has let n rounds through, so the
// test decides exactly where it stands; nothing waits on the clock.
class SteppedSleep {
 public:
  explicit SteppedSleep(FakeTime& time) : time_(time) {}

  TickerSleep fn() {
    return [this](std::chrono::milliseconds period) {
      std::unique_lock lk(m_);
      periods_.push_back(period);
      cv_.notify_all();
      size_t round = periods_.size();
      cv_.wait(lk, [&] { return let_through_ >= round; });
      time_.advance(period);
    };
  }
  // Blocks until the ticker sits in its sleep after round `n`.
  void wait_in_round(size_t n) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return periods_.size() >= n; });
  }
  void let_through(size_t rounds) {
    std::lock_guard lk(m_);
    let_through_ = rounds;
    cv_.notify_all();
  }
  std::vector<std::chrono::milliseconds> periods() {
    std::lock_guard lk(m_);
    return periods_;
  }

 private:
  FakeTime& time_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> periods_;
  size_t let_through_ = 0;
};

void expect_round(const Event& state, const Event& level, const char* phase, double elapsed, uint32_t level_value) {
  EXPECT_EQ(state.name, "recorder://state");
  EXPECT_EQ(state.payload["phase"], phase);
  EXPECT_EQ(state.payload["projectId"], "p-tick");
  EXPECT_EQ(state.payload["elapsedSec"], elapsed);
  EXPECT_EQ(level.name, "recorder://level");
  EXPECT_EQ(level.payload, (nlohmann::json{{"level", level_value}}));
}

TEST(RecorderTicker, StateThenLevelEveryRoundAfterTheStartsOwnEventUntilThePhaseLeaves) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  SteppedSleep sleep(time);
  sleep.let_through(2);
  SharedFlag stop = make_flag();
  LevelCell level = make_level_cell();

  // As the start does it: the ticker is spawned while the start holds the controller lock,
  // then the session is stored, the phase set and published, and the lock released.
  JoinHandle<void> thread;
  {
    auto state = c.shared()->lock();
    auto spawned = spawn_status_ticker(stop, c.shared(), c.emit(), level, sleep.fn());
    ASSERT_TRUE(spawned.ok());
    thread = std::move(*spawned);
    RecordingSession s;
    s.project_id = "p-tick";
    s.clock = std::make_shared<RecordingClock>(time.source());
    s.ticker_stop = stop;
    s.level_cell = level;
    state->session = std::move(s);
    state->phase = RecorderPhase::recording();
    emit_recorder_state(state->phase, state->session_ptr(), c.emit());
  }

  // Three rounds, then the stop step sets finalizing under the lock and takes the session out.
  sleep.wait_in_round(3);
  set_phase(c, RecorderPhase::finalizing(), true);
  sleep.let_through(3);
  ASSERT_TRUE(thread.join().ok());

  auto events = log.events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].name, "recorder://state");  // the start's own
  EXPECT_EQ(events[0].payload["phase"], "recording");
  EXPECT_EQ(events[0].payload["elapsedSec"], 0.0);
  // Each round reads the recording clock, which the ticker's own sleeps move on.
  expect_round(events[1], events[2], "recording", 0.0, 0);
  expect_round(events[3], events[4], "recording", 0.12, 0);
  expect_round(events[5], events[6], "recording", 0.24, 0);
  // The finalizing event is the stop's; the ticker ended without another round.
  EXPECT_EQ(events[7].name, "recorder://state");
  EXPECT_EQ(events[7].payload["phase"], "finalizing");
  EXPECT_EQ(events[7].payload["projectId"], nullptr);
  EXPECT_EQ(events[7].payload["elapsedSec"], 0.0);
  EXPECT_EQ(sleep.periods(), std::vector<std::chrono::milliseconds>(3, kTickerPeriod));
}

TEST(RecorderTicker, WhilePausedElapsedStaysAndTheLevelIsPassedOnUntilTheStopFlag) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  put_running_session(c, std::make_shared<RecordingClock>(time.source()), "p-tick");
  time.advance(2s);
  LevelCell level = make_level_cell();
  level->store(42);
  ASSERT_TRUE(c.pause());
  size_t paused_from = log.size();

  // Every sleep moves the clock on 10 s; the fourth raises the stop flag.
  SharedFlag stop = make_flag();
  int sleeps = 0;
  status_ticker_loop(stop, c.shared(), c.emit(), level, [&](std::chrono::milliseconds) {
    time.advance(10s);
    if (++sleeps == 4) stop->store(true);
  });

  auto events = log.events();
  ASSERT_EQ(events.size() - paused_from, 8u);
  for (size_t i = paused_from; i < events.size(); i += 2) expect_round(events[i], events[i + 1], "paused", 2.0, 42);
}

TEST(RecorderTicker, AnEncoderThatEndedIsNotReportedAsRecordingButStopsTheRecordingOnce) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  put_running_session(c, std::make_shared<RecordingClock>(time.source()), "p-tick");
  SharedFlag ended = c.shared()->lock()->session->encoder_ended;
  const size_t before = log.size();

  // The encoder ends during the second round's sleep; the loop must end by itself after it.
  int sleeps = 0;
  int stops = 0;
  SharedFlag give_up = make_flag();  // only should the ticker run on regardless
  status_ticker_loop(
      give_up, c.shared(), c.emit(), make_level_cell(),
      [&](std::chrono::milliseconds) {
        if (++sleeps == 2) ended->store(true);
        if (sleeps == 10) give_up->store(true);
      },
      kTickerPeriod, [&](StopCause cause) {
        EXPECT_EQ(cause, StopCause::EncoderEnded);
        ++stops;
      });

  EXPECT_EQ(stops, 1);
  EXPECT_EQ(sleeps, 2);
  auto events = log.events();
  ASSERT_EQ(events.size() - before, 4u);  // two rounds of state and level, none after the end
  expect_round(events[before], events[before + 1], "recording", 0.0, 0);
}

TEST(RecorderTicker, APcmWriterThatEndedStopsTheRecordingAsAudioEnded) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  put_running_session(c, std::make_shared<RecordingClock>(time.source()), "p-tick");
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    auto state = c.shared()->lock();
    auto writer = spawn_named("brivel-audio-system", [release]() -> std::optional<PcmTrack> {
      while (!release->load()) std::this_thread::sleep_for(1ms);
      return std::nullopt;  // as after a failed write
    });
    ASSERT_TRUE(writer.ok());
    state->session->pcm_writers.push_back(std::move(*writer));
  }
  std::vector<StopCause> causes;
  int sleeps = 0;
  SharedFlag give_up = make_flag();
  status_ticker_loop(
      give_up, c.shared(), c.emit(), make_level_cell(),
      [&](std::chrono::milliseconds) {
        if (++sleeps == 1) {
          release->store(true);
          auto state = c.shared()->lock();
          while (!state->session->pcm_writers[0].finished()) std::this_thread::sleep_for(1ms);
        }
        if (sleeps == 10) give_up->store(true);
      },
      kTickerPeriod, [&](StopCause cause) { causes.push_back(cause); });
  EXPECT_EQ(causes, std::vector<StopCause>{StopCause::AudioEnded});
  EXPECT_EQ(sleeps, 1);
  (void)c.shared()->lock()->session->pcm_writers[0].join();
}

// The disk is asked with the controller lock free (a slow file system must not block the
// stop or pause commands), about the session's own folder; a disk with too little room stops
// the recording as DiskLow without one more "recording" state.
TEST(RecorderTicker, TheDiskIsAskedWithoutTheLockAndTooLittleRoomStopsAsDiskLow) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  put_running_session(c, std::make_shared<RecordingClock>(time.source()), "p-tick");
  const std::filesystem::path folder = "/data/projects/p-tick";
  {
    RecordingSummary started;
    started.project_folder = folder;
    c.shared()->lock()->session->started = started;
  }
  const size_t before = log.size();
  std::vector<std::filesystem::path> asked;
  std::vector<bool> lock_was_free;
  std::vector<JoinHandle<void>> commands;
  std::vector<StopCause> causes;
  int sleeps = 0;
  SharedFlag give_up = make_flag();
  status_ticker_loop(
      give_up, c.shared(), c.emit(), make_level_cell(),
      [&](std::chrono::milliseconds) {
        if (++sleeps == 10) give_up->store(true);
      },
      kTickerPeriod, [&](StopCause cause) { causes.push_back(cause); },
      [&](const std::filesystem::path& f) {
        asked.push_back(f);
        // Another thread stands in for a command: it must get the lock while the disk is asked.
        auto got = std::make_shared<std::promise<void>>();
        auto taken = got->get_future();
        auto command = spawn_named("brivel-test-cmd", [&c, got] {
          (void)c.shared()->lock();
          got->set_value();
        });
        lock_was_free.push_back(command.ok() && taken.wait_for(2s) == std::future_status::ready);
        if (command.ok()) commands.push_back(std::move(*command));
        return asked.size() == 3;
      });
  for (auto& command : commands) ASSERT_TRUE(command.join().ok());
  EXPECT_EQ(causes, std::vector<StopCause>{StopCause::DiskLow});
  EXPECT_EQ(asked, std::vector<std::filesystem::path>(3, folder));
  EXPECT_EQ(lock_was_free, std::vector<bool>(3, true));
  EXPECT_EQ(sleeps, 2);
  auto events = log.events();
  ASSERT_EQ(events.size() - before, 4u);  // two rounds of state and level, none in the third
  for (size_t i = before; i < events.size(); i += 2) expect_round(events[i], events[i + 1], "recording", 0.0, 0);
}

TEST(RecorderTicker, EndsAtOnceWhenThePhaseIsNotRunning) {
  EventLog log;
  RecorderController c(log.emit_fn());
  int sleeps = 0;
  status_ticker_loop(make_flag(), c.shared(), c.emit(), make_level_cell(), [&](std::chrono::milliseconds) { ++sleeps; });
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace brivel::recorder
