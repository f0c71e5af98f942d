#include "app/command_table.h"

#include <gtest/gtest.h>

namespace brivel::app {
namespace {

TEST(CommandTable, CameraOffsetOnlyForTheRunningProject) {
  recorder::RecorderController rec([](const std::string&, const nlohmann::json&) {});
  EXPECT_FALSE(recording_elapsed_for(rec, "p1").has_value());  // idle, no session
  {
    auto state = rec.shared()->lock();
    recorder::RecordingSession session;
    session.project_id = "p1";
    session.clock = std::make_shared<recorder::RecordingClock>();
    state->session = std::move(session);
    state->phase = recorder::RecorderPhase::recording();
  }
  EXPECT_TRUE(recording_elapsed_for(rec, "p1").has_value());
  EXPECT_FALSE(recording_elapsed_for(rec, "p2").has_value());
  rec.shared()->lock()->phase = recorder::RecorderPhase::paused();
  EXPECT_TRUE(recording_elapsed_for(rec, "p1").has_value());
  rec.shared()->lock()->phase = recorder::RecorderPhase::finalizing();
  EXPECT_FALSE(recording_elapsed_for(rec, "p1").has_value());
}

TEST(CommandTable, UnwiredCommandsStillAnswer) {
  AppServices s;
  s.recorder = std::make_shared<recorder::RecorderController>([](const std::string&, const nlohmann::json&) {});
  s.ui = std::make_shared<UiState>();
  auto bodies = make_command_bodies(s);
  auto state = bodies->recorder_state();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->at("phase"), "idle");
  // No project lookup wired: every id is unknown.
  EXPECT_EQ(bodies->begin_camera_file({"p1"}).error(), "项目不存在");
  // The window commands need the shell.
  EXPECT_EQ(bodies->show_recorder().error(), "命令尚未实现: show_recorder");
}

}  // namespace
}  // namespace brivel::app
