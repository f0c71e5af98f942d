/*
 * Checks the geometry that picks a monitor for a point, a window or the cursor, with hand-made
 * layouts that include negative origins. Points go to the monitor that holds them or else the
 * nearest one, and windows go to the one they overlap most. The functions differ in what they do
 * when nothing overlaps, and the tests pin those differences.
 */
#include "windows/monitors.h"

#include <gtest/gtest.h>

namespace brivel::windows {
namespace {

MonitorInfo mon(int64_t id, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  MonitorInfo m;
  m.id = id;
  m.rect = PhysicalRect{x, y, w, h};
  m.work_area = m.rect;
  return m;
}

// Both answers can be set by the test: the list may be replaced by an error, and an unset cursor
// means that it cannot be read.
class ScriptedProvider : public MonitorProvider {
 public:
  Result<std::vector<MonitorInfo>> monitors = std::vector<MonitorInfo>{};
  std::optional<ScreenPoint> cursor;
  Result<std::vector<MonitorInfo>> list_monitors() override { return monitors; }
  std::optional<ScreenPoint> cursor_position() override { return cursor; }
};

TEST(WindowsMonitors, NearestMonitorTable) {
  // A left monitor with a negative origin, the primary, and one to the right placed lower.
  std::vector<MonitorInfo> ms{mon(11, -1280, 0, 1280, 1024), mon(22, 0, 0, 1920, 1080), mon(33, 1920, 500, 1280, 1024)};
  // Right and bottom edges are exclusive, so x 1919 is on the primary and 1920 is not. The point
  // (1925, 499) lies one pixel above monitor 33 but over five pixels to the right of the primary,
  // so 33 wins.
  struct Case { ScreenPoint p; int64_t want; } cases[] = {
      {{0, 0}, 22},     {{-1, 0}, 11},     {{1919, 1079}, 22}, {{1920, 1079}, 33},
      {{-5000, 10}, 11},  // off every monitor: the nearest
      {{2500, 0}, 33},  {{100, 5000}, 22}, {{1925, 499}, 33},
  };
  for (const auto& c : cases) {
    auto i = nearest_monitor_index(ms, c.p);
    ASSERT_TRUE(i);
    EXPECT_EQ(ms[*i].id, c.want) << c.p.x << "," << c.p.y;
  }
  EXPECT_FALSE(nearest_monitor_index({}, ScreenPoint{0, 0}));
}

TEST(WindowsMonitors, PrimaryHoldsTheOrigin) {
  // Monitor 1 spans x from -1280 up to but not including 0, so the origin belongs to monitor 2
  // despite its small size.
  EXPECT_EQ(primary_monitor_id({mon(1, -1280, 0, 1280, 1024), mon(2, 0, 0, 10, 10)}), 2);
  EXPECT_FALSE(primary_monitor_id({mon(1, 100, 0, 1280, 1024)}));
}

TEST(WindowsMonitors, IntersectionAndWindowMonitor) {
  auto r = intersect_rects({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  EXPECT_EQ(r.height, 1040u);
  // Rectangles that only share an edge have no common pixels, which shows as zero width.
  auto none = intersect_rects({0, 0, 10, 10}, {10, 0, 10, 10});
  EXPECT_EQ(none.width, 0u);
  std::vector<MonitorInfo> ms{mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 1920, 1080)};
  // The result is an index, not an id. The window spans x 1800 to 2200: 120 pixels on the left
  // monitor and 280 on the right one, which is at index 1.
  EXPECT_EQ(monitor_for_rect(ms, {1800, 0, 400, 300}), 1u);  // more of it on the right one
  // With no overlap this gives nothing, whereas monitor_of_window falls back to the nearest
  // monitor.
  EXPECT_FALSE(monitor_for_rect(ms, {5000, 0, 10, 10}));
}

TEST(WindowsMonitors, MonitorOfAWindowTable) {
  auto left = mon(1, -1280, 0, 1280, 1024);
  left.work_area = PhysicalRect{-1280, 0, 1280, 994};
  left.scale = 1.5;
  std::vector<MonitorInfo> ms{left, mon(2, 0, 0, 1920, 1080)};
  // The window from -700 to 260 has 700 pixels on the left monitor and 260 on the primary; the one
  // from -300 to 660 has 300 and 660, so the choice flips.
  struct Case {
    const char* name;
    PhysicalRect window;
    int32_t want_x;
  } cases[] = {
      {"inside the left one", {-1000, 100, 960, 84}, -1280},
      {"mostly on the left one", {-700, 100, 960, 84}, -1280},
      {"mostly on the primary", {-300, 100, 960, 84}, 0},
      {"off-screen to the left: nearest to its centre", {-9000, 100, 960, 84}, -1280},
      {"off-screen below the primary", {500, 4000, 960, 84}, 0},
      {"empty window on the primary", {10, 10, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    auto g = monitor_of_window(ms, c.window);
    ASSERT_TRUE(g) << c.name;
    EXPECT_EQ(g->rect.x, c.want_x) << c.name;
  }
  auto g = monitor_of_window(ms, {-1000, 100, 960, 84});
  // The work area and scale must come from the chosen monitor's entry; both were set to values
  // that differ from the other monitor's.
  EXPECT_EQ(g->work_area.height, 994u);
  EXPECT_DOUBLE_EQ(g->scale, 1.5);
  EXPECT_FALSE(monitor_of_window({}, {0, 0, 10, 10}));
}

TEST(WindowsMonitors, UnderCursor) {
  ScriptedProvider p;
  p.monitors = std::vector<MonitorInfo>{mon(1, 0, 0, 100, 100), mon(2, 100, 0, 100, 100)};
  EXPECT_FALSE(monitor_under_cursor(p));  // the cursor cannot be read
  p.cursor = ScreenPoint{150, 50};
  ASSERT_TRUE(monitor_under_cursor(p));
  EXPECT_EQ(monitor_under_cursor(p)->id, 2);
  // The cursor is still set here, so the empty result comes from the failed listing alone.
  p.monitors = err("连接失败");
  EXPECT_FALSE(monitor_under_cursor(p));
}

}  // namespace
}  // namespace brivel::windows
