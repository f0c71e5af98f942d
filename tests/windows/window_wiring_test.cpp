/*
 * Checks the path from AppServices through make_command_bodies to the window commands, so that a
 * command left unconnected shows up here. The fake shell serves as both windows and loop, and the
 * test keeps its own handle on the shared UiState to read what a command stored.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "fake_window_shell.h"

namespace brivel::windows {
namespace {

using testing::FakeMonitors;
using testing::FakeWindowShell;
using testing::monitor;

// The services point at the caller's shell, which must outlive them and the bodies built from
// them. monitors may be null.
app::AppServices services(FakeWindowShell& shell, std::shared_ptr<MonitorProvider> monitors) {
  app::AppServices s;
  s.windows = &shell;
  s.loop = &shell;
  s.recorder = std::make_shared<recorder::RecorderController>([](const std::string&, const nlohmann::json&) {});
  s.ui = std::make_shared<UiState>();
  s.monitors = std::move(monitors);
  return s;
}

TEST(WindowsWiring, AreaPickThroughTheCommandTable) {
  FakeWindowShell shell;
  auto monitors = std::make_shared<FakeMonitors>();
  monitors->monitors = std::vector<MonitorInfo>{monitor(42, 0, 0, 1920, 1080)};
  monitors->cursor = ScreenPoint{10, 10};
  auto s = services(shell, monitors);
  auto b = app::make_command_bodies(s);
  ASSERT_TRUE(b->complete_area_pick({1, 2, 3, 4}));
  EXPECT_EQ(s.ui->area_selection.peek()->source_id, "display:42");
  auto rect = b->take_area_frame();
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (nlohmann::json::array({1, 2, 3, 4})));
  // With a shell the window commands are wired: none answers that it is not implemented.
  for (auto body : {&commands::CommandBodies::show_recorder, &commands::CommandBodies::start_annotation}) {
    auto answer = ((*b).*body)();
    // rfind with position 0 tests for a prefix, here "command not yet implemented". Any other
    // error passes, since only the wiring is in question.
    EXPECT_TRUE(answer.ok() || answer.error().rfind("命令尚未实现", 0) != 0) << answer.error();
  }
}

TEST(WindowsWiring, NoProviderMeansNoMonitorUnderTheCursor) {
  FakeWindowShell shell;
  auto s = services(shell, nullptr);
  auto b = app::make_command_bodies(s);
  EXPECT_EQ(b->complete_area_pick({1, 2, 3, 4}).error(), "无法确定光标所在显示器");
  // Opening the picker succeeds without a display; only completing the pick needs one.
  auto pick = b->pick_capture_area();
  ASSERT_TRUE(pick);
  EXPECT_TRUE(pick->is_null());
}

}  // namespace
}  // namespace brivel::windows
