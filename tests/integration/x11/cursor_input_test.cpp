/*
 * Moves and clicks the real pointer with xdotool while a cursor sampler records it, then checks
 * the order, timing and positions of the recorded events. The other test expects a null pointer
 * source for display :987.
 */
#include "platform/x11/cursor_input.h"

#include <gtest/gtest.h>

#include <thread>

#include "proc/process.h"

namespace brivel::x11 {
namespace {

using namespace std::chrono_literals;

// A failed ASSERT returns from this helper alone: the calling test is marked failed but runs on.
void xdotool(std::vector<std::string> args) {
  auto r = proc::run_to_completion("xdotool", args, 10s);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->code, 0) << r->err;
}

TEST(CursorInputX11, ClickBetweenTicksGivesDownThenUpInPlace) {
  xdotool({"mousemove", "480", "270"});
  auto clock = std::make_shared<recorder::RecordingClock>();
  auto sampler = recorder::spawn_cursor_sampler({0, 0, 1920, 1080}, clock, x11_pointer_factory());
  ASSERT_TRUE(sampler.ok());
  std::this_thread::sleep_for(150ms);
  xdotool({"click", "1"});
  std::this_thread::sleep_for(150ms);
  xdotool({"mousemove", "960", "540"});
  std::this_thread::sleep_for(150ms);
  auto s = sampler->stop_and_join();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[0].kind, recorder::CursorEventKind::Move);
  EXPECT_NEAR(s[0].t, 0.0, 0.1);
  // Positions are fractions of the 1920x1080 rectangle: 480 / 1920 and 270 / 1080 both give 0.25,
  // and the later 960 / 1920 gives 0.5.
  EXPECT_DOUBLE_EQ(s[0].x, 0.25);
  EXPECT_DOUBLE_EQ(s[0].y, 0.25);
  EXPECT_EQ(s[1].kind, recorder::CursorEventKind::Down);
  EXPECT_EQ(s[2].kind, recorder::CursorEventKind::Up);
  EXPECT_DOUBLE_EQ(s[1].x, 0.25);
  EXPECT_DOUBLE_EQ(s[2].x, 0.25);
  EXPECT_LT(s[2].t - s[1].t, 0.1);
  EXPECT_EQ(s.back().kind, recorder::CursorEventKind::Move);
  EXPECT_DOUBLE_EQ(s.back().x, 0.5);
}

TEST(CursorInputX11, NoDisplayGivesNoPointer) {
  EXPECT_EQ(open_x11_pointer(":987"), nullptr);
}

}  // namespace
}  // namespace brivel::x11
