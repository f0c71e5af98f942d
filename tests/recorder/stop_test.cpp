// The stop step: refusals that change nothing, and a stop that publishes finalizing at once
// and hands the recording to "brivel-finalize", which ends it in idle with a manifest.
#include "recorder/stop.h"

#include <thread>

#include <gtest/gtest.h>

#include "media_fixtures.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using brivel::testing::TempDir;

struct Events {
  std::mutex m;
  std::vector<nlohmann::json> list;
  // Returns a copy, so a test can go through the list while the finalising thread may still add to
  // it.
  std::vector<nlohmann::json> get() {
    std::lock_guard lk(m);
    return list;
  }
};

TEST(FinalizeStop, RefusedOutsideARecording) {
  Events events;
  RecorderController c([&](const std::string&, const nlohmann::json& p) {
    std::lock_guard lk(events.m);
    events.list.push_back(p);
  });
  // The last row has a phase that may be stopped but no session, so it reaches a different refusal
  // from the others.
  const std::pair<RecorderPhase, std::string> cases[] = {
      {RecorderPhase::idle(), "录制状态错误: 当前状态（idle）不能停止"},
      {RecorderPhase::finalizing(), "录制状态错误: 当前状态（finalizing）不能停止"},
      {RecorderPhase::failed("编码器错误: x"), "录制状态错误: 当前状态（failed）不能停止"},
      {RecorderPhase::recording(), "录制状态错误: 没有进行中的录制"},
  };
  for (const auto& [phase, text] : cases) {
    c.shared()->lock()->phase = phase;
    auto r = stop_recorder_session(c);
    ASSERT_TRUE(std::holds_alternative<RecorderError>(r));
    EXPECT_EQ(format_error(std::get<RecorderError>(r)), text);
    // Compares the whole phase, so the text of a failed one must survive the refusal too.
    EXPECT_EQ(c.shared()->lock()->phase, phase);
  }
  EXPECT_TRUE(events.get().empty());
}

TEST(FinalizeStop, StopPublishesFinalizingThenFinalisationEndsIdle) {
  TempDir dir;
  // A real video of 1 s at 30 fps, which agrees with the 30 frames the summary claims below.
  ASSERT_TRUE(testing::make_test_mp4(dir / "screen.mp4", 1.0, 30));
  Events events;
  RecorderController c([&](const std::string&, const nlohmann::json& p) {
    std::lock_guard lk(events.m);
    events.list.push_back(p);
  });
  RecordingSummary summary;
  summary.project_id = "p1";
  summary.project_folder = dir.path();
  summary.frames_encoded = 30;
  summary.fps = 30;
  RecordingSession session;
  session.project_id = "p1";
  // Copied before the session is moved into the controller. The encoder waits on this same flag
  // and the test never raises it, so the run can end only if the stop does.
  auto stop_flag = session.encoder_stop;
  auto encoder = spawn_named("test-encode", [stop_flag, summary]() -> EncodeOutcome {
    while (!stop_flag->load()) std::this_thread::sleep_for(milliseconds(5));
    return summary;
  });
  ASSERT_TRUE(encoder.ok());
  session.encoder_thread = std::move(*encoder);
  // A sampler is present though it holds nothing, and `cursor.json` is expected at the end.
  session.cursor_sampler = CursorSamplerHandle{};
  {
    auto state = c.shared()->lock();
    state->session = std::move(session);
    state->phase = RecorderPhase::recording();
  }
  FinalizeOptions options;
  options.tools = MediaTools{"ffmpeg", "ffprobe"};
  auto r = stop_recorder_session(c, options);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "p1");
  // Polls for up to 400 × 25 ms = 10 s. The lock is taken anew for each look and released before
  // the sleep, so the finalisation can set its phase.
  for (int i = 0; i < 400 && c.shared()->lock()->phase.is(PhaseKind::Finalizing); ++i)
    std::this_thread::sleep_for(milliseconds(25));
  EXPECT_EQ(c.shared()->lock()->phase, RecorderPhase::idle());
  auto list = events.get();
  // The setup stored the recording phase without publishing it, so both events come from the stop
  // and its finalisation.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["phase"], "finalizing");
  EXPECT_TRUE(list[0]["projectId"].is_null());
  EXPECT_EQ(list[0]["elapsedSec"], 0);
  EXPECT_EQ(list[1]["phase"], "idle");
  EXPECT_TRUE(fs::exists(dir / "project.json"));
  EXPECT_TRUE(fs::exists(dir / "cursor.json"));
}

}  // namespace
}  // namespace brivel::recorder
