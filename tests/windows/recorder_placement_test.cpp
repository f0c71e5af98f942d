/*
 * Tests where the recorder bar goes and what happens around the move. The pure function
 * recorder_bar_position is checked by table, including values that would overflow 32-bit
 * coordinates. position_recorder_window is then run against the recording shell, whose call list
 * shows the order of placing, showing and emitting, and which steps are dropped when a monitor, a
 * size or the window itself is missing.
 */
#include "windows/recorder_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_window_shell.h"

namespace brivel::windows {
namespace {

using testing::FakeWindowShell;

TEST(WindowsRecorderPlacement, PositionTable) {
  // The bar is centred across the work area and sits above its bottom edge by a margin of 10 times
  // the scale. In the first row x = (1920 - 600) / 2 = 660 and y = 1040 - 80 - 10 = 950. The scale
  // touches only the margin, since the window size is already in pixels. When the bar does not
  // fit, the left or top edge of the work area wins: 85 is less than 80 + 10, so y stays at 50.
  struct Case {
    const char* name;
    PhysicalRect work;
    double scale;
    uint32_t w, h;
    int32_t x, y;
  } cases[] = {
      {"scale 1", {0, 0, 1920, 1040}, 1.0, 600, 80, 660, 950},
      {"scale 1.5, margin 15", {0, 0, 1920, 1040}, 1.5, 600, 80, 660, 945},
      {"taskbar at the top", {0, 40, 1920, 1040}, 1.0, 600, 80, 660, 40 + 1040 - 80 - 10},
      {"monitor left of the primary", {-1920, 0, 1920, 1040}, 1.0, 600, 80, -1920 + 660, 950},
      {"monitor above the primary", {0, -1080, 1920, 1040}, 2.0, 600, 80, 660, -1080 + 1040 - 80 - 20},
      {"the 960x128 bar", {0, 0, 1280, 1024}, 1.0, 960, 128, 160, 886},
      {"odd width difference rounds down", {0, 0, 1001, 500}, 1.0, 600, 80, 200, 410},
      {"wider than the work area: left edge", {100, 0, 500, 1040}, 1.0, 600, 80, 100, 950},
      {"exactly as wide: left edge", {100, 0, 600, 1040}, 1.0, 600, 80, 100, 950},
      {"too tall for area and margin: top edge", {0, 50, 1920, 85}, 1.0, 600, 80, 660, 50},
      {"exactly fills area and margin: top edge", {0, 50, 1920, 90}, 1.0, 600, 80, 660, 50},
      {"margin rounds half away from zero", {0, 0, 1920, 1040}, 1.25, 600, 80, 660, 947},  // 12.5 -> 13
      {"NaN scale: margin 0", {0, 0, 1920, 1040}, std::nan(""), 600, 80, 660, 960},
      {"huge scale saturates: top edge", {0, 0, 1920, 1040}, 1e300, 600, 80, 660, 0},
      {"negative scale: larger gap", {0, 0, 1920, 1040}, -1.0, 600, 80, 660, 970},
      {"x saturates at int32 max", {2147483000, 0, 4000000000u, 1040}, 1.0, 0, 80, 2147483647, 950},
      {"y clamps at int32 max", {0, 2147483000, 1920, 4000000000u}, 0.0, 600, 0, 660, 2147483647},
      {"empty window", {0, 0, 1920, 1040}, 1.0, 0, 0, 960, 1030},
  };
  for (const auto& c : cases) {
    auto p = recorder_bar_position(c.work, c.scale, c.w, c.h);
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
  }
}

TEST(WindowsRecorderPlacement, PlacesShowsThenEmits) {
  FakeWindowShell shell;
  shell.rects["recorder"] = PhysicalRect{5, 5, 600, 80};
  // The monitor and its work area differ in height, so the expected y of 1040 - 80 - 15 = 945
  // proves that the work area is used.
  shell.monitors["recorder"] = MonitorGeometry{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5};
  position_recorder_window(shell, shell);
  // Position comes before show, so the bar does not appear at its old place first; the event comes
  // last, once the bar is up.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"position recorder 660,945", "show recorder",
                                                   "on-top recorder true", "focus recorder",
                                                   "emit recorder://shown"}));
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_TRUE(shell.emitted[0].payload.is_null());
}

TEST(WindowsRecorderPlacement, UnreadableMonitorOrSizeShowsInPlace) {
  // Each pass supplies one of the two facts and withholds the other; lacking either one is enough
  // to skip the move, but not the rest.
  for (bool monitor_known : {false, true}) {
    FakeWindowShell shell;
    if (monitor_known) shell.monitors["recorder"] = MonitorGeometry{};  // but no size
    else shell.rects["recorder"] = PhysicalRect{0, 0, 600, 80};
    position_recorder_window(shell, shell);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"show recorder", "on-top recorder true", "focus recorder",
                                                     "emit recorder://shown"}));
  }
}

TEST(WindowsRecorderPlacement, MissingBarStillEmits) {
  FakeWindowShell shell;
  // The shell logs operations even for a missing window, so a list holding only the event proves
  // that the window calls were skipped, not just ignored.
  shell.windows.erase("recorder");
  position_recorder_window(shell, shell);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"emit recorder://shown"}));
}

}  // namespace
}  // namespace brivel::windows
