/*
 * Checks how start options are normalised and what start_recording leaves behind when it fails.
 * Each start here is refused at some stage: a busy recorder, a declined preparation, an unknown
 * source, an ffmpeg that cannot start, or a capture that will not begin. A display is prepared
 * before the source is resolved, while a window skips that step. Each start gets its own temporary
 * projects root, which must be empty again afterwards.
 */
#include "commands/start_recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "recorder/support/fake_capture_backend.h"
#include "support/temp_dir.h"

namespace brivel::commands {
namespace {

using brivel::testing::TempDir;
using recorder::CropRect;
using recorder::RecorderController;
using recorder::RecorderPhase;

TEST(RecorderStartOptions, NormalisesTheArguments) {
  EXPECT_EQ(normalise_start_options("display:1", std::nullopt, std::nullopt, std::nullopt, std::nullopt).fps, 30u);
  // A given rate is clamped to 10 through 60, so 5 becomes 10 and 61 becomes 60. Only an absent
  // rate takes the default of 30.
  for (auto [in, want] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 10}, {5, 10}, {10, 10}, {60, 60}, {61, 60},
                                                                     {4294967295u, 60}})
    EXPECT_EQ(normalise_start_options("display:1", in, std::nullopt, std::nullopt, std::nullopt).fps, want) << in;
  // Leaving out the system audio choice turns it on.
  EXPECT_TRUE(normalise_start_options("display:1", 30, std::nullopt, std::nullopt, std::nullopt).system_audio);
  EXPECT_FALSE(normalise_start_options("display:1", 30, false, std::nullopt, std::nullopt).system_audio);
  // U+3000 is the ideographic space, so blank covers more than ASCII whitespace. A blank name
  // means no microphone.
  for (const char* blank : {"", "   ", "\t\u3000 "})
    EXPECT_FALSE(normalise_start_options("display:1", 30, true, std::string(blank), std::nullopt).mic_device) << blank;
  // A name that is not blank keeps its surrounding spaces; it is tested for blankness, not
  // trimmed.
  EXPECT_EQ(normalise_start_options("display:1", 30, true, std::string(" 2 "), std::nullopt).mic_device, " 2 ");
  CropArg crop{0, 0, 640, 480};
  auto kept = normalise_start_options("display:1", 30, true, std::nullopt, crop).crop;
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (CropRect{0, 0, 640, 480}));
  // The same crop is dropped for a window, since it applies only to a display.
  EXPECT_FALSE(normalise_start_options("window:77", 30, true, std::nullopt, crop).crop);
}


TEST(RecorderStartPhase, CommandRemovesTheFolderOfARefusedStartAndAnswersTheRefusal) {
  TempDir root;
  RecorderController controller([](const std::string&, const nlohmann::json&) {});
  // The lock is a temporary that is released at the end of this statement, so start_recording can
  // take it afterwards.
  controller.shared()->lock()->phase = RecorderPhase::recording();
  StartRecordingContext ctx;
  ctx.recorder = &controller;
  ctx.ui = std::make_shared<UiState>();
  ctx.ui->area_selection.replace(AreaSelection{"display:1", 1, 2, 3, 4});
  ctx.projects_root = [&root] { return root.path(); };
  auto answer = start_recording(ctx, "display:1", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "录制状态错误: 当前状态（recording）不能开始录制");
  // A refused start must not use up the selected area, which stays available for the next attempt.
  EXPECT_TRUE(ctx.ui->area_selection.peek().has_value());
  // Nothing was recorded into it: no empty project folder stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

// The desktop may show a chooser while a display's capture is prepared: the recorder's state
// stays free meanwhile (its status answers), and a refusal is a failed capture start.
TEST(RecorderStartPrepare, DisplayIsPreparedBeforeTheStartHoldsTheRecorderAndItsRefusalFailsTheStart) {
  struct Case {
    std::string source;
    std::optional<std::string> refusal;
    int prepared;
    std::string error;
  };
  // The capture start is set to fail in all three rows, so the first gets past preparation and
  // stops there. The second shows that a preparation refusal comes earlier, and the third that a
  // window is not prepared even though preparation would fail.
  const std::vector<Case> cases = {
      {"display:1", std::nullopt, 1, "启动屏幕捕获失败: stand-in refuses to start"},
      {"display:1", "no portal", 1, "启动屏幕捕获失败: no portal"},
      {"window:77", "no portal", 0, "无效的录制源: window:77"},
  };
  for (const auto& c : cases) {
    TempDir root;
    RecorderController controller([](const std::string&, const nlohmann::json&) {});
    auto fake = std::make_shared<recorder::testing::FakeCaptureBackend>();
    fake->monitors = std::vector<windows::MonitorInfo>{recorder::testing::monitor(1, 0, 0, 640, 480)};
    fake->start_error = "stand-in refuses to start";
    fake->prepare_error = c.refusal;
    bool status_answered = false;
    // Called from inside start_recording, at the moment the display is being prepared.
    fake->on_prepare = [&] {
      // Another thread takes the recorder's lock; held here, it would wait (and is left to).
      auto taken = std::make_shared<std::promise<void>>();
      auto future = taken->get_future();
      // The thread is detached and may outlive this callback if the lock is held, so it owns its
      // own references to the recorder's state and to the promise. Joining it would hang the test
      // in that case.
      std::thread([cell = controller.shared(), taken] {
        (void)cell->lock();
        taken->set_value();
      }).detach();
      // Ready within two seconds means the lock could be taken during preparation. A timeout
      // leaves the flag false and lets the start go on.
      status_answered = future.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    };
    StartRecordingContext ctx;
    ctx.recorder = &controller;
    ctx.projects_root = [&root] { return root.path(); };
    ctx.deps.capture = fake;
    ctx.deps.resolve_ffmpeg = [] { return std::string("ffmpeg"); };
    // Returns a fixed candidate, so no encoder has to be probed.
    ctx.deps.detect_encoder = [](const std::string&) { return recorder::EncoderCandidate{}; };
    auto answer = start_recording(ctx, c.source, std::nullopt, false, std::nullopt, std::nullopt);
    ASSERT_FALSE(answer) << c.source;
    EXPECT_EQ(answer.error(), c.error) << c.source;
    EXPECT_EQ(fake->prepared, c.prepared) << c.source;
    // For a window the callback does not run and the flag keeps its initial false.
    if (c.prepared) {
      EXPECT_TRUE(status_answered) << "the recorder was held while the desktop was asked";
    }
    // A refused preparation never reaches the capture layer's start.
    EXPECT_EQ(fake->last_target.has_value(), c.source == "display:1" && !c.refusal) << c.source;
    EXPECT_TRUE(std::filesystem::is_empty(root.path())) << c.source;
  }
}

// A prepared cast holds the desktop's sharing open: a start that fails, before or after it
// reached the capture layer, leaves none kept; a failed window start asks nothing of it.
TEST(RecorderStartPrepare, FailedStartLeavesNoPreparedCastKept) {
  struct Case {
    const char* what;
    std::string source;
    std::string ffmpeg;
    std::optional<std::string> start_error;
    int cancelled;
    std::string error;
  };
  // Only monitor 1 exists, so display:2 is prepared first and fails when it is looked up, which
  // must cancel the preparation once. The window row expects zero cancels because nothing was
  // prepared for it.
  const std::vector<Case> cases = {
      {"the monitor is gone", "display:2", "ffmpeg", std::nullopt, 1, "无效的录制源: display:2"},
      {"ffmpeg cannot start", "display:1", "/nonexistent/ffmpeg", std::nullopt, 1, ""},
      {"the capture refuses", "display:1", "ffmpeg", "stand-in refuses to start", 1,
       "启动屏幕捕获失败: stand-in refuses to start"},
      {"a window start", "window:77", "ffmpeg", std::nullopt, 0, "无效的录制源: window:77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    RecorderController controller([](const std::string&, const nlohmann::json&) {});
    auto fake = std::make_shared<recorder::testing::FakeCaptureBackend>();
    fake->monitors = std::vector<windows::MonitorInfo>{recorder::testing::monitor(1, 0, 0, 640, 480)};
    fake->start_error = c.start_error;
    StartRecordingContext ctx;
    ctx.recorder = &controller;
    ctx.projects_root = [&root] { return root.path(); };
    ctx.deps.capture = fake;
    // With the encoder detection replaced below, a bad program path surfaces only when ffmpeg is
    // actually launched.
    ctx.deps.resolve_ffmpeg = [&c] { return c.ffmpeg; };
    ctx.deps.detect_encoder = [](const std::string&) { return recorder::EncoderCandidate{}; };
    // System audio is switched off explicitly, since leaving it out would turn it on.
    auto answer = start_recording(ctx, c.source, std::nullopt, false, std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), c.error);
    } else {
      // Only the program's path is looked for here, not the full wording of the error.
      EXPECT_NE(answer.error().find("/nonexistent/ffmpeg"), std::string::npos) << answer.error();
    }
    EXPECT_FALSE(fake->holds_prepared);
    // holds_prepared is also false when nothing was ever prepared, so the count is what tells a
    // cancelled preparation from none.
    EXPECT_EQ(fake->cancelled, c.cancelled);
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  }
}

}  // namespace
}  // namespace brivel::commands
