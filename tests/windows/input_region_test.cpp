/*
 * Covers the path from a page's JSON to the pixel rectangles of a window that take input.
 * parse_input_region validates the list, input_rects_in_pixels scales and clips it to the window,
 * and rects_around gives the reverse shape, a window minus one hole. Each step has a table whose
 * expected rectangles are compared field by field and in order.
 */
#include "windows/input_region.h"

#include <gtest/gtest.h>

namespace brivel::windows {
namespace {

using nlohmann::json;

TEST(InputRegion, ReadsRectanglesOrNull) {
  // There are two layers: the Result says whether the JSON was acceptable, and the optional inside
  // says whether a region was given. Null is acceptable and gives no region, unlike an empty
  // array, which is a region with no rectangles.
  auto none = parse_input_region(nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto two = parse_input_region(json::parse(R"([{"x":32.5,"y":62,"width":895,"height":56},
                                               {"x":0,"y":0,"width":0,"height":0}])"));
  ASSERT_TRUE(two && two->has_value());
  ASSERT_EQ((*two)->size(), 2u);
  EXPECT_DOUBLE_EQ((**two)[0].x, 32.5);
  EXPECT_DOUBLE_EQ((**two)[0].height, 56);
  EXPECT_TRUE(parse_input_region(json::array()).ok());
}

TEST(InputRegion, RefusesWhatIsNotAListOfRectangles) {
  json too_many = json::array();
  // The `<=` makes one rectangle more than the limit, the smallest list that must be refused for
  // its length.
  for (size_t i = 0; i <= kMaxInputRects; ++i) too_many.push_back({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
  // The object entries each break one rule: a missing height, a number given as a string, a
  // negative width. All refusals share one message.
  const json cases[] = {
      json::object(),
      json("rect"),
      json::array({1}),
      json::array({{{"x", 0}, {"y", 0}, {"width", 1}}}),
      json::array({{{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}}}),
      json::array({{{"x", 0}, {"y", 0}, {"width", -1}, {"height", 1}}}),
      too_many,
  };
  for (const auto& c : cases) {
    auto r = parse_input_region(c);
    ASSERT_FALSE(r) << c.dump();
    EXPECT_EQ(r.error(), "无效的输入区域");
  }
}

TEST(InputRegion, PixelsGrowOutwardsAndStayInsideTheWindow) {
  // Edges are rounded, not sizes: 32.2 goes down to 32 and 32.2 + 895.6 = 927.8 goes up to 928, so
  // the width is 896. At scale 1.5 the bottom edge is 60.5 * 1.5 = 90.75, rounded up to 91, which
  // leaves a height of 91 - 30 = 61.
  struct Case {
    const char* name;
    LogicalRect in;
    double scale;
    std::vector<PhysicalRect> out;
  } cases[] = {
      {"whole pixels", {10, 20, 30, 40}, 1.0, {{10, 20, 30, 40}}},
      {"fractions grow outwards", {32.2, 62, 895.6, 56}, 1.0, {{32, 62, 896, 56}}},
      {"scale 1.5", {20, 20, 400, 40.5}, 1.5, {{30, 30, 600, 61}}},
      {"cut at the window's edges", {-10, 100, 2000, 100}, 1.0, {{0, 100, 960, 28}}},
      {"outside the window: left out", {970, 0, 10, 10}, 1.0, {}},
      {"empty: left out", {5, 5, 0, 10}, 1.0, {}},
      {"a bad scale counts as 1", {1, 2, 3, 4}, 0.0, {{1, 2, 3, 4}}},
  };
  for (const auto& c : cases) {
    // The window is 960 by 128 pixels, so a rectangle from y 100 to 200 is cut to a height of 28.
    auto got = input_rects_in_pixels({c.in}, c.scale, 960, 128);
    ASSERT_EQ(got.size(), c.out.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.out[i].x) << c.name;
      EXPECT_EQ(got[i].y, c.out[i].y) << c.name;
      EXPECT_EQ(got[i].width, c.out[i].width) << c.name;
      EXPECT_EQ(got[i].height, c.out[i].height) << c.name;
    }
  }
}

TEST(InputRegion, AWindowLessAHoleIsTheBandsAroundIt) {
  // Bands come in the order top, bottom, left, right. Top and bottom span the full width, and the
  // side bands are only as tall as the hole, so none overlap. For the hole inside, the right band
  // starts at 100 + 300 = 400 and is 1920 - 400 = 1520 wide.
  struct Case {
    const char* name;
    PhysicalRect hole;
    std::vector<PhysicalRect> out;
  } cases[] = {
      {"a bar at the bottom middle", {480, 980, 960, 100}, {{0, 0, 1920, 980}, {0, 1080, 1920, 0}, {0, 980, 480, 100}, {1440, 980, 480, 100}}},
      {"a hole inside", {100, 200, 300, 400}, {{0, 0, 1920, 200}, {0, 600, 1920, 480}, {0, 200, 100, 400}, {400, 200, 1520, 400}}},
      {"across the left edge", {-50, 0, 150, 1080}, {{100, 0, 1820, 1080}}},
      {"off the window", {1920, 0, 100, 100}, {{0, 0, 1920, 1080}}},
      {"empty", {10, 10, 0, 50}, {{0, 0, 1920, 1080}}},
      {"the whole window", {-1, -1, 4000, 4000}, {}},
  };
  for (const auto& c : cases) {
    // Rows may spell out a band of zero height for clarity; it is dropped here because the
    // function returns no empty bands.
    std::vector<PhysicalRect> want;
    for (const auto& r : c.out)
      if (r.width > 0 && r.height > 0) want.push_back(r);
    auto got = rects_around(1920, 1080, c.hole);
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, want[i].x) << c.name << " " << i;
      EXPECT_EQ(got[i].y, want[i].y) << c.name << " " << i;
      EXPECT_EQ(got[i].width, want[i].width) << c.name << " " << i;
      EXPECT_EQ(got[i].height, want[i].height) << c.name << " " << i;
    }
  }
}

}  // namespace
}  // namespace brivel::windows
