#include "app/stop_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/fake_shell.h"
#include "recorder/session/stop_notice.h"
#include "recorder/session/ticker.h"

namespace brivel::app {
namespace {

using namespace std::chrono_literals;
using recorder::StopCause;

struct Phases {
  std::mutex m;
  std::condition_variable cv;
  std::vector<nlohmann::json> states;
  recorder::EmitFn fn() {
    return [this](const std::string& event, const nlohmann::json& payload) {
      if (event != "recorder://state") return;
      std::lock_guard lk(m);
      states.push_back(payload);
      cv.notify_all();
    };
  }
  // The phase the recording settles in once finalisation is over.
  std::optional<nlohmann::json> settled() {
    std::unique_lock lk(m);
    bool done = cv.wait_for(lk, 5s, [&] {
      return !states.empty() && states.back()["phase"] != "finalizing" && states.back()["phase"] != "recording";
    });
    if (!done) return std::nullopt;
    return states.back();
  }
};

// A recording in progress whose encoder ends at once with a summary.
void start_recording(recorder::RecorderController& rec) {
  auto state = rec.shared()->lock();
  recorder::RecordingSession s;
  s.project_id = "2026-12-18-abc123";
  s.clock = std::make_shared<recorder::RecordingClock>();
  auto t = spawn_named("brivel-encode", []() -> Result<recorder::RecordingSummary> {
    recorder::RecordingSummary summary;
    summary.project_id = "2026-12-18-abc123";
    summary.fps = 30;
    return summary;
  });
  s.encoder_thread.emplace(std::move(*t));
  state->session = std::move(s);
  state->phase = recorder::RecorderPhase::recording();
}

recorder::FinalizeSteps keep_what_is_there() {
  recorder::FinalizeSteps steps;
  steps.salvage = [](recorder::RecordingSummary s) -> Result<recorder::RecordingSummary> { return s; };
  return steps;
}

bool hid_annotation(testing::FakeShell& shell) {
  auto calls = shell.calls();
  return std::find(calls.begin(), calls.end(), "hide annotation") != calls.end();
}

TEST(StopRecordingSession, TakesTheAnnotationDownAndStopsWithItsCause) {
  struct Case {
    bool with_shell;
    bool annotation_window;
    StopCause cause;
    bool hides;
    std::string phase;
    std::string error;
  };
  const std::vector<Case> cases = {
      {true, true, StopCause::Requested, true, "idle", ""},
      {true, true, StopCause::EncoderEnded, true, "failed", recorder::kCaptureEndedNotice},
      {true, false, StopCause::Requested, false, "idle", ""},  // a shell without the overlay page
      {false, false, StopCause::AudioEnded, false, "failed", recorder::kAudioEndedNotice},  // no shell yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase + " " + c.error);
    testing::FakeShell shell;
    if (!c.annotation_window) shell.windows.erase("annotation");
    Phases phases;
    recorder::RecorderController rec(phases.fn());
    start_recording(rec);
    auto id = stop_recording_session(c.with_shell ? &shell : nullptr, rec, keep_what_is_there(), c.cause);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(*id, "2026-12-18-abc123");
    EXPECT_EQ(hid_annotation(shell), c.hides);
    auto last = phases.settled();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ((*last)["phase"], c.phase);
    if (!c.error.empty()) {
      EXPECT_EQ((*last)["error"], c.error);
    }
  }
}

// The self-stop path on real threads: the ticker notices the encoder's end and the same
// routine as the stop command takes the overlay down, so no ink stays over the screen.
TEST(StopRecordingSession, ARecordingThatStopsByItselfTakesTheAnnotationDown) {
  testing::FakeShell shell;
  Phases phases;
  recorder::RecorderController rec(phases.fn());
  const recorder::FinalizeSteps steps = keep_what_is_there();
  rec.set_self_stop([&](StopCause cause) { (void)stop_recording_session(&shell, rec, steps, cause); });
  start_recording(rec);
  recorder::SharedFlag ticker_stop;
  {
    auto state = rec.shared()->lock();
    state->session->encoder_ended->store(true);
    ticker_stop = state->session->ticker_stop;
  }
  auto ticker = recorder::spawn_status_ticker(ticker_stop, rec.shared(), rec.emit(), recorder::make_level_cell(),
                                              recorder::thread_sleep(), rec.self_stop());
  ASSERT_TRUE(ticker.ok());
  auto last = phases.settled();
  ASSERT_TRUE(ticker->join().ok());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["phase"], "failed");
  EXPECT_EQ((*last)["error"], recorder::kCaptureEndedNotice);
  EXPECT_TRUE(hid_annotation(shell));
}

}  // namespace
}  // namespace brivel::app
