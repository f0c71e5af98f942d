/*
 * Checks the two shortcut handlers in isolation: they act on the press and ignore the release, so
 * one keystroke has one effect. For the record shortcut, the active predicate chooses between the
 * stop callback and showing the bar.
 */
#include "windows/shortcut_actions.h"

#include <gtest/gtest.h>

#include "fake_window_shell.h"

namespace brivel::windows {
namespace {

using testing::FakeWindowShell;
using Calls = std::vector<std::string>;

TEST(WindowsShortcuts, RecordShortcutStopsOrShowsTheBar) {
  for (bool active : {true, false}) {
    FakeWindowShell shell;
    int stops = 0;
    RecordShortcutActions actions{[&] { return active; }, [&] { ++stops; }};
    // The release goes first, on a fresh shell, so an effect seen after the press below cannot
    // come from it.
    handle_record_shortcut(shell, shell, KeyState::Released, actions);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(stops, 0);
    handle_record_shortcut(shell, shell, KeyState::Pressed, actions);
    if (active) {
      EXPECT_EQ(stops, 1);
      EXPECT_TRUE(shell.calls.empty());  // the annotation overlay and the library stay as they are
    } else {
      EXPECT_EQ(stops, 0);
      EXPECT_EQ(shell.calls, (Calls{"show recorder", "on-top recorder true", "focus recorder",
                                    "emit recorder://shown"}));
    }
  }
}

TEST(WindowsShortcuts, RecordShortcutWithoutStopDoesNothingWhileRecording) {
  FakeWindowShell shell;
  // Active with no stop callback: the press is swallowed, and must not fall back to showing the
  // bar.
  handle_record_shortcut(shell, shell, KeyState::Pressed, RecordShortcutActions{[] { return true; }, nullptr});
  EXPECT_TRUE(shell.calls.empty());
}

TEST(WindowsShortcuts, LatestProjectShortcutActsOnPressOnly) {
  int opened = 0;
  auto open = [&] { ++opened; };
  handle_latest_project_shortcut(KeyState::Released, open);
  EXPECT_EQ(opened, 0);
  handle_latest_project_shortcut(KeyState::Pressed, open);
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace brivel::windows
