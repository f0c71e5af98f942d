/*
 * Calls the pause, resume and status commands on a RecorderController whose phase and session are
 * planted directly, without a capture. A fake time source drives the recording clock and an event
 * log collects what is emitted. The tests cover the refusal texts, the absence of side effects
 * after a refusal, and elapsed time that leaves out the pause.
 */
#include "commands/recorder_commands.h"

#include <gtest/gtest.h>

#include "recorder/support/recorder_fakes.h"

namespace brivel::commands {
namespace {
using recorder::PhaseKind;
using recorder::RecorderController;
using recorder::RecorderPhase;
using recorder::RecordingClock;
using namespace recorder::testing;

TEST(RecorderCommands, PauseAndResumeRefusedByPhase) {
  // One row per phase that must refuse the command: pause is accepted only while recording, and
  // resume only while paused.
  struct Case {
    RecorderPhase phase;
    bool pause;
    const char* error;
  } cases[] = {
      {RecorderPhase::idle(), true, "录制状态错误: 当前状态（idle）不能暂停"},
      {RecorderPhase::paused(), true, "录制状态错误: 当前状态（paused）不能暂停"},
      {RecorderPhase::finalizing(), true, "录制状态错误: 当前状态（finalizing）不能暂停"},
      {RecorderPhase::failed("编码器错误: ffmpeg 退出"), true, "录制状态错误: 当前状态（failed）不能暂停"},
      {RecorderPhase::idle(), false, "录制状态错误: 当前状态（idle）不能恢复"},
      {RecorderPhase::recording(), false, "录制状态错误: 当前状态（recording）不能恢复"},
      {RecorderPhase::finalizing(), false, "录制状态错误: 当前状态（finalizing）不能恢复"},
      {RecorderPhase::failed("编码器错误: ffmpeg 退出"), false, "录制状态错误: 当前状态（failed）不能恢复"},
  };
  for (const auto& c : cases) {
    EventLog log;
    RecorderController controller(log.emit_fn());
    FakeTime time;
    auto clock = std::make_shared<RecordingClock>(time.source());
    put_running_session(controller, clock);
    // Swaps the phase but keeps the session, so the refusal can only come from the phase. Passing
    // true, as later tests do, drops the session too.
    set_phase(controller, c.phase, false);
    // Taken after the setup, which may have logged events of its own.
    size_t before = log.size();
    auto r = c.pause ? pause_recording(controller) : resume_recording(controller);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    // Nothing changed and nothing was emitted.
    EXPECT_EQ(log.size(), before);
    auto state = controller.shared()->lock();
    EXPECT_EQ(state->phase, c.phase);
    EXPECT_TRUE(state->session.has_value());
    // The clock was running when planted, and a refused command must not stop it, whatever the
    // phase says.
    EXPECT_EQ(clock->paused(), false);
  }
}

TEST(RecorderCommands, PauseWithoutASessionIsRefused) {
  EventLog log;
  RecorderController controller(log.emit_fn());
  // The phase alone would allow a pause, so the call gets past that check and fails on the missing
  // session. The paused phase below does the same for resume.
  set_phase(controller, RecorderPhase::recording(), true);
  auto r = pause_recording(controller);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "录制状态错误: 没有进行中的录制");
  set_phase(controller, RecorderPhase::paused(), true);
  r = resume_recording(controller);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "录制状态错误: 没有进行中的录制");
}

TEST(RecorderCommands, StateAnswers) {
  EventLog log;
  RecorderController controller(log.emit_fn());
  auto idle = recorder_state(controller);
  ASSERT_TRUE(idle.ok());
  // Compared as text, which also pins the key order and that zero is written as 0.0.
  EXPECT_EQ(idle->dump(), R"({"phase":"idle","projectId":null,"elapsedSec":0.0,"error":null})");

  FakeTime time;
  put_running_session(controller, std::make_shared<RecordingClock>(time.source()), "p-1");
  time.advance(std::chrono::milliseconds(2500));
  auto running = recorder_state(controller);
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(*running, (PageJson{{"phase", "recording"}, {"projectId", "p-1"}, {"elapsedSec", 2.5}, {"error", nullptr}}));

  // After a failed finalisation: the text, no session.
  set_phase(controller, RecorderPhase::failed("编码器错误: ffmpeg 退出码 1"), true);
  auto failed = recorder_state(controller);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(*failed, (PageJson{{"phase", "failed"}, {"projectId", nullptr}, {"elapsedSec", 0.0},
                               {"error", "编码器错误: ffmpeg 退出码 1"}}));
}

TEST(RecorderCommands, PauseThenResumeEmitsEachChange) {
  EventLog log;
  RecorderController controller(log.emit_fn());
  FakeTime time;
  put_running_session(controller, std::make_shared<RecordingClock>(time.source()), "p-2");
  time.advance(std::chrono::seconds(3));
  ASSERT_TRUE(pause_recording(controller).ok());
  // A second pause is refused and must emit nothing, or the count of three events below would be
  // off.
  EXPECT_EQ(pause_recording(controller).error(), "录制状态错误: 当前状态（paused）不能暂停");
  // These four seconds fall inside the pause. The resume event must still report 3.0, not 7.0.
  time.advance(std::chrono::seconds(4));
  auto resumed = resume_recording(controller);
  ASSERT_TRUE(resumed.ok());
  EXPECT_TRUE(resumed->is_null());
  auto events = log.events();
  // The first event was logged before the pause; the other two come from the pause and the resume.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "recorder://state");
  EXPECT_EQ(events[1].payload["phase"], "paused");
  EXPECT_EQ(events[1].payload["elapsedSec"], 3.0);
  EXPECT_EQ(events[1].payload["projectId"], "p-2");
  EXPECT_EQ(events[2].payload["phase"], "recording");
  EXPECT_EQ(events[2].payload["elapsedSec"], 3.0);
  EXPECT_TRUE(events[2].payload["error"].is_null());
}

}  // namespace
}  // namespace brivel::commands
