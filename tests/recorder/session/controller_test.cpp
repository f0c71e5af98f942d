/*
 * Checks the recorder controller's phase and elapsed time, the status built from them, and the
 * display text of errors. A fake time source drives the recording clock, so pauses of many seconds
 * take no real time and the results can be compared exactly. The clock is shared between the test
 * and the controller's session, which lets both views be checked against each other.
 */
#include "recorder/session/controller.h"

#include <gtest/gtest.h>

#include "recorder/support/recorder_fakes.h"

namespace brivel::recorder {
namespace {
using namespace std::chrono_literals;
using namespace testing;

TEST(RecorderController, StartsIdleWithoutSession) {
  EventLog log;
  RecorderController c(log.emit_fn());
  auto state = c.shared()->lock();
  EXPECT_EQ(state->phase, RecorderPhase::idle());
  EXPECT_FALSE(state->session.has_value());
  EXPECT_EQ(log.size(), 0u);
}

TEST(RecorderController, ATenSecondPauseIsLeftOutOfElapsed) {
  EventLog log;
  RecorderController c(log.emit_fn());
  FakeTime time;
  auto clock = std::make_shared<RecordingClock>(time.source());
  put_running_session(c, clock);
  time.advance(5s);
  ASSERT_TRUE(c.pause());
  for (int i = 0; i < 10; ++i) {
    time.advance(1s);
    EXPECT_EQ(c.status().elapsed_sec, 5.0);  // constant while paused
  }
  ASSERT_TRUE(c.resume());
  time.advance(5s);
  EXPECT_EQ(c.status().elapsed_sec, 10.0);  // 5 + 5, not 20

  // A second pause adds to the first.
  ASSERT_TRUE(c.pause());
  time.advance(3s);
  ASSERT_TRUE(c.resume());
  time.advance(250ms);
  // 23.25 seconds have passed in all; taking off pauses of 10 and 3 seconds leaves 10.25.
  EXPECT_EQ(clock->elapsed(), 10250ms);
  EXPECT_EQ(c.status().elapsed_sec, 10.25);
}

TEST(RecorderController, ClockNeverGoesBelowZero) {
  FakeTime time;
  RecordingClock clock(time.source());
  clock.pause();
  // Time now stands at -2 s. The pause must count as zero rather than -2: after the 4 s step the
  // time is 2 s, and subtracting a negative pause would give 4.0 instead of 2.0.
  time.advance(-2s);  // an instant before the pause mark counts as no time
  clock.resume();
  EXPECT_EQ(clock.elapsed_seconds(), 0.0);
  time.advance(4s);
  EXPECT_EQ(clock.elapsed_seconds(), 2.0);
}

TEST(RecorderController, StatusOfEachPhase) {
  FakeTime time;
  RecordingSession s;
  s.project_id = "p";
  s.clock = std::make_shared<RecordingClock>(time.source());
  time.advance(1500ms);
  RecorderStatus running = build_recorder_status(RecorderPhase::recording(), &s);
  EXPECT_EQ(running.phase, "recording");
  EXPECT_EQ(running.project_id, "p");
  EXPECT_EQ(running.elapsed_sec, 1.5);
  EXPECT_FALSE(running.error);

  RecorderStatus failed = build_recorder_status(RecorderPhase::failed("无效的录制源: 窗口已关闭"), nullptr);
  EXPECT_EQ(failed.phase, "failed");
  EXPECT_EQ(failed.error, "无效的录制源: 窗口已关闭");
  EXPECT_FALSE(failed.project_id);
  EXPECT_EQ(failed.elapsed_sec, 0.0);

  // JSON has no NaN, so an elapsed time that is not a number has to become null.
  RecorderStatus nan{"recording", "p", std::nan(""), std::nullopt};
  EXPECT_TRUE(recorder_status_json(nan)["elapsedSec"].is_null());
  EXPECT_EQ(phase_wire_name(PhaseKind::Finalizing), std::string("finalizing"));
}

TEST(RecorderController, ErrorDisplayTexts) {
  EXPECT_EQ(format_error(Error::unsupported("x")), "当前系统不支持此操作: x");
  EXPECT_EQ(format_error(Error::invalid_source("x")), "无效的录制源: x");
  EXPECT_EQ(format_error(Error::encoder("x")), "编码器错误: x");
  EXPECT_EQ(format_error(Error::recorder_state("x")), "录制状态错误: x");
  EXPECT_EQ(format_error(Error::project("x")), "项目错误: x");
  // A plain error carries no category, so its text comes out without a prefix.
  EXPECT_EQ(format_error(err("x")), "x");
  EXPECT_EQ(format_error(wrap_io_error("No space left on device")), "IO 错误: No space left on device");
}

}  // namespace
}  // namespace brivel::recorder
