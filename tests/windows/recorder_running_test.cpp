/*
 * Pins which recorder phases count as running, by writing them straight into the controller's
 * shared state instead of driving a recording, and checks that the hooks add_window_hooks fills in
 * reach the fake shell and the caller's callback.
 */
#include "windows/window_hooks.h"

#include <gtest/gtest.h>

#include "fake_window_shell.h"

namespace brivel::windows {
namespace {

using testing::FakeWindowShell;

TEST(WindowsHooks, RecorderRunningOnlyWhileRecordingOrPaused) {
  recorder::RecorderController rec([](const std::string&, const nlohmann::json&) {});
  EXPECT_FALSE(recorder_is_running(rec));
  rec.shared()->lock()->phase = recorder::RecorderPhase::recording();
  EXPECT_TRUE(recorder_is_running(rec));
  rec.shared()->lock()->phase = recorder::RecorderPhase::paused();
  EXPECT_TRUE(recorder_is_running(rec));
  rec.shared()->lock()->phase = recorder::RecorderPhase::finalizing();
  EXPECT_FALSE(recorder_is_running(rec));
}

TEST(WindowsHooks, HooksReachTheShell) {
  auto shell = std::make_shared<FakeWindowShell>();
  SetupHooks hooks;
  int opened = 0;
  // The predicate answers false, so the press takes the path that shows the bar, and the null stop
  // callback is not needed.
  add_window_hooks(hooks, shell, shell, RecordShortcutActions{[] { return false; }, nullptr}, [&] { ++opened; });
  ASSERT_TRUE(hooks.position_recorder_window && hooks.on_record_shortcut && hooks.on_latest_project_shortcut);
  hooks.on_record_shortcut(KeyState::Pressed);
  EXPECT_EQ(shell->calls.back(), "emit recorder://shown");
  hooks.on_latest_project_shortcut(KeyState::Pressed);
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace brivel::windows
