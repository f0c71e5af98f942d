#include "recorder/session/stop_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace brivel::recorder {
namespace {

using namespace std::chrono_literals;

struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<nlohmann::json> states;
  EmitFn fn() {
    return [this](const std::string& event, const nlohmann::json& payload) {
      if (event != "recorder://state") return;
      std::lock_guard lk(m);
      states.push_back(payload);
      cv.notify_all();
    };
  }
  bool wait_for_phase(const std::string& phase) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, 5s, [&] { return !states.empty() && states.back()["phase"] == phase; });
  }
};

// A recording in progress whose encoder thread ends when `release` is raised.
void start_fake_recording(RecorderController& rec, std::shared_ptr<std::atomic<bool>> release,
                          Status encoder_result = ok_status(), bool with_encoder = true) {
  auto state = rec.shared()->lock();
  RecordingSession s;
  s.project_id = "2026-12-16-abc123";
  s.clock = std::make_shared<RecordingClock>();
  if (with_encoder) {
    auto t = spawn_named("brivel-encode", [release, encoder_result]() -> Result<RecordingSummary> {
      while (!release->load()) std::this_thread::sleep_for(1ms);
      if (!encoder_result) return encoder_result.failure();
      RecordingSummary summary;
      summary.project_id = "2026-12-16-abc123";
      summary.frames_encoded = 90;
      summary.fps = 30;
      return summary;
    });
    s.encoder_thread.emplace(std::move(*t));
  }
  state->session = std::move(s);
  state->phase = RecorderPhase::recording();
}

TEST(StopSession, RefusedOutsideRecordingAndPaused) {
  Events events;
  RecorderController rec(events.fn());
  auto r = stop_recorder_session(rec, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "录制状态错误: 当前状态（idle）不能停止");
  rec.shared()->lock()->phase = RecorderPhase::failed("编码器错误: x");
  EXPECT_EQ(stop_recorder_session(rec, {}).error(), "录制状态错误: 当前状态（failed）不能停止");
  EXPECT_EQ(rec.shared()->lock()->phase.error, "编码器错误: x");  // the failed text stays
  rec.shared()->lock()->phase = RecorderPhase::recording();
  EXPECT_EQ(stop_recorder_session(rec, {}).error(), "录制状态错误: 没有进行中的录制");
  EXPECT_TRUE(events.states.empty());
}

TEST(StopSession, FinalizingThenIdleWithTheProjectWritten) {
  Events events;
  RecorderController rec(events.fn());
  auto release = std::make_shared<std::atomic<bool>>(false);
  start_fake_recording(rec, release);
  std::optional<RecordingSummary> written;
  std::mutex m;
  FinalizeSteps steps;
  steps.post_process = [](RecordingSummary s, const DroppedFrameCounter& dropped,
                          const std::optional<std::vector<CursorSample>>& cursor, const std::vector<PcmTrack>&) {
    s.frames_dropped = dropped ? dropped->load() : 0;
    EXPECT_FALSE(cursor.has_value());  // the session had no sampler
    return s;
  };
  steps.write_project = [&](const RecordingSummary& s) {
    std::lock_guard lk(m);
    written = s;
  };
  rec.shared()->lock()->session->frames_dropped->store(4);

  auto id = stop_recorder_session(rec, steps);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "2026-12-16-abc123");
  ASSERT_TRUE(events.wait_for_phase("finalizing"));
  EXPECT_TRUE(events.states.back()["projectId"].is_null());
  EXPECT_EQ(events.states.back()["elapsedSec"], 0.0);
  // Only one finalisation at a time.
  EXPECT_EQ(stop_recorder_session(rec, steps).error(), "录制状态错误: 当前状态（finalizing）不能停止");
  release->store(true);
  ASSERT_TRUE(events.wait_for_phase("idle"));
  std::lock_guard lk(m);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->frames_encoded, 90u);
  EXPECT_EQ(written->frames_dropped, 4u);
}

TEST(StopSession, EncoderErrorEndsInFailedWithoutAProject) {
  Events events;
  RecorderController rec(events.fn());
  auto release = std::make_shared<std::atomic<bool>>(true);
  start_fake_recording(rec, release, Error::encoder("ffmpeg 退出码 1"));
  bool wrote = false;
  FinalizeSteps steps;
  steps.write_project = [&](const RecordingSummary&) { wrote = true; };
  ASSERT_TRUE(stop_recorder_session(rec, steps).ok());
  ASSERT_TRUE(events.wait_for_phase("failed"));
  EXPECT_EQ(events.states.back()["error"], "编码器错误: ffmpeg 退出码 1");
  EXPECT_FALSE(wrote);
}

TEST(StopSession, MissingEncoderThreadNeverLeavesFinalizing) {
  Events events;
  RecorderController rec(events.fn());
  start_fake_recording(rec, std::make_shared<std::atomic<bool>>(true), ok_status(), false);
  auto r = stop_recorder_session(rec, {});
  EXPECT_EQ(r.error(), "录制状态错误: 编码线程缺失");
  ASSERT_TRUE(events.wait_for_phase("failed"));
  EXPECT_EQ(rec.shared()->lock()->phase.error, "录制状态错误: 编码线程缺失");
}

}  // namespace
}  // namespace brivel::recorder
