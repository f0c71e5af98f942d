// A decorated window fitted into its work area, frame included.
#include "windows/work_area_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivel::windows {
namespace {

TEST(WorkAreaFit, CutsToTheAreaLessTheFrameAndCentresTheFrame) {
  // The margins take 1 + 1 = 2 px of width and 12 + 3 = 15 px of height, so a 1280 x 720 area
  // leaves at most 1278 x 705 for the content.
  const FrameMargins openbox{1, 12, 1, 3};
  struct Case {
    std::string name;
    int32_t w, h;
    FrameMargins frame;
    AreaRect area;
    FittedWindow want;
  };
  for (const auto& c : std::vector<Case>{
           {"fits at 1x: kept, centred", 1100, 720, openbox, {0, 0, 1920, 1080}, {1100, 720, 409, 172}},
           // 1.5x on 1920 x 1080: 1280 x 720 logical; 720 + the frame would leave the screen.
           {"too tall at 1.5x: the height gives way", 1100, 720, openbox, {0, 0, 1280, 720}, {1100, 705, 89, 0}},
           {"a panel on top: inside the work area", 1100, 720, openbox, {0, 30, 1280, 690}, {1100, 675, 89, 30}},
           {"too wide and too tall", 2000, 1500, openbox, {100, 0, 1280, 720}, {1278, 705, 100, 0}},
           {"no frame known yet", 1100, 720, {}, {0, 0, 1280, 720}, {1100, 720, 90, 0}},
           {"an area smaller than the frame: never below 1 x 1", 300, 300, {10, 40, 10, 10}, {0, 0, 15, 30},
            {1, 1, 0, 0}},
       }) {
    // In the first case the framed window is 1102 x 735, giving (1920 - 1102) / 2 = 409 and (1080
    // - 735) / 2 = 172, rounded down. The result is the frame's corner, not the content's.
    const FittedWindow got = fit_in_work_area(c.w, c.h, c.frame, c.area);
    EXPECT_EQ(got.width, c.want.width) << c.name;
    EXPECT_EQ(got.height, c.want.height) << c.name;
    EXPECT_EQ(got.frame_x, c.want.frame_x) << c.name;
    EXPECT_EQ(got.frame_y, c.want.frame_y) << c.name;
    // The tiny area is left out: even a 1 x 1 window is 21 x 51 with its frame and cannot fit 15 x
    // 30.
    if (c.area.width >= 100) {
      EXPECT_FALSE(frame_leaves_area(got.frame_x, got.frame_y, got.width + c.frame.left + c.frame.right,
                                     got.height + c.frame.top + c.frame.bottom, c.area))
          << c.name;
    }
  }
}

TEST(WorkAreaFit, FrameLeavingTheArea) {
  const AreaRect area{0, 0, 1280, 720};
  // Touching the far edges exactly still counts as inside.
  EXPECT_FALSE(frame_leaves_area(0, 0, 1280, 720, area));
  EXPECT_TRUE(frame_leaves_area(0, 0, 1280, 721, area));  // 18 px too tall is the fault this catches
  EXPECT_TRUE(frame_leaves_area(-1, 0, 100, 100, area));
  // 1200 + 81 = 1281, one pixel past the right edge.
  EXPECT_TRUE(frame_leaves_area(1200, 0, 81, 100, area));
}

}  // namespace
}  // namespace brivel::windows
