// The Qt shell in this process: its windows as the window manager sees them once shown, and
// the window operations in physical pixels.
#include "platform/shell/qt_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "app/app_config.h"
#include "integration/shell/x11_probe.h"
#include "integration/shell/in_process_shell.h"
#include "integration/windows/page_calls.h"
#include "platform/shell/shell_window.h"

namespace brivel::testing {
namespace {

using platform::QtShell;

// The tests share one shell and its windows. Those that show a window hide it again at the end, so
// the next test finds it hidden.
class QtShellInProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const InProcessShell started = start_shell_in_process("brivel-shell-test");
    app = started.app;
    shell = started.shell;
    ASSERT_NE(shell, nullptr);
  }
  // Asked for anew at each use and not stored: Qt can give a widget a new native window, for
  // instance when its flags change, and the old id would then name nothing.
  static xcb_window_t xid(const std::string& label) {
    return static_cast<xcb_window_t>(shell->window(label)->winId());
  }
  static QApplication* app;
  static QtShell* shell;
};
QApplication* QtShellInProcess::app = nullptr;
QtShell* QtShellInProcess::shell = nullptr;

TEST_F(QtShellInProcess, ShownOverlaysAreOnTopOutOfTheTaskbarAndSizedAsConfigured) {
  X11Probe x;
  // The library is the ordinary window among the configured ones, so the overlay rules do not
  // apply to it.
  for (const WindowConfig& wc : generated_context().windows) {
    if (wc.label == "library") continue;
    SCOPED_TRACE(wc.label);
    (void)shell->show_window(wc.label);
    ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid(wc.label)); }));
    std::vector<std::string> state;
    // The state property can settle later than the mapping, so it is polled separately. The result
    // of the wait is not checked, as the expectations below fail with the last state read.
    spin_events_until([&] {
      state = x.net_wm_state(xid(wc.label));
      return std::count(state.begin(), state.end(), "_NET_WM_STATE_ABOVE") > 0;
    });
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
    auto hints = x.size_hints(xid(wc.label));
    // A minimum of 0 means none is configured, and the window's own size is then the lower limit:
    // width 960 with min_width 0 has to give a hint of 960.
    EXPECT_EQ(hints.min_w, static_cast<int32_t>(wc.min_width ? wc.min_width : wc.width));
    EXPECT_EQ(hints.min_h, static_cast<int32_t>(wc.min_height ? wc.min_height : wc.height));
    // A window is fixed in size when its largest size equals its smallest, so this equality has to
    // be the opposite of `resizable`.
    EXPECT_EQ(hints.has_max && hints.max_w == hints.min_w, !wc.resizable);
    shell->hide_window(wc.label);
    ASSERT_TRUE(spin_events_until([&] { return !x.viewable(xid(wc.label)); }));
  }
}

TEST_F(QtShellInProcess, ReShownWindowKeepsItsTaskbarState) {
  X11Probe x;
  // The second round is the real check: a window manager drops _NET_WM_STATE when a window is
  // withdrawn, so the state has to be set again for the next showing.
  for (int round = 0; round < 2; ++round) {
    (void)shell->show_window("camera");
    ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid("camera")); }));
    std::vector<std::string> state;
    EXPECT_TRUE(spin_events_until([&] {
      state = x.net_wm_state(xid("camera"));
      return std::count(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR") > 0;
    })) << round;
    shell->hide_window("camera");
    ASSERT_TRUE(spin_events_until([&] { return !x.viewable(xid("camera")); }));
  }
}

TEST_F(QtShellInProcess, PositionAndSizeInPhysicalPixels) {
  (void)shell->show_window("area-picker");
  X11Probe x;
  ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid("area-picker")); }));
  shell->set_window_position("area-picker", 0, 0);
  shell->set_window_size("area-picker", 1920, 1080);  // over the whole display, though not user-resizable
  // Moves and resizes go through the X server and the window manager, so the new rectangle is
  // waited for, not read straight after the calls.
  ASSERT_TRUE(spin_events_until([&] {
    auto r = shell->window_rect("area-picker");
    return r && r->width == 1920 && r->height == 1080 && r->x == 0 && r->y == 0;
  }));
  auto m = shell->current_monitor("area-picker");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rect.width, 1920u);
  EXPECT_EQ(m->rect.height, 1080u);
  EXPECT_DOUBLE_EQ(m->scale, 1.0);
  // From another thread the query waits for the main thread, which keeps spinning here.
  std::optional<PhysicalRect> from_worker;
  std::thread t([&] { from_worker = shell->window_rect("area-picker"); });
  // The spin has to come before the join. Joining first would block the main thread, which the
  // worker's query is waiting for, and neither would go on.
  spin_events_until([&] { return from_worker.has_value(); });
  t.join();
  ASSERT_TRUE(from_worker);
  EXPECT_EQ(from_worker->width, 1920u);
  shell->hide_window("area-picker");
  // An unknown label gives an empty answer, not an error that stops the caller.
  EXPECT_FALSE(shell->window_rect("nope"));
  EXPECT_FALSE(shell->window_exists("nope"));
}

TEST_F(QtShellInProcess, ClickThroughLeavesTheWindowUnmanaged) {
  (void)shell->show_window("area-frame");
  X11Probe x;
  ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid("area-frame")); }));
  shell->set_ignore_cursor_events("area-frame", true);
  // Changing the flag can hide the window and show it again, perhaps under a new id, so the test
  // waits for it to be viewable once more; xid is evaluated on each try.
  ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid("area-frame")); }));
  EXPECT_TRUE(shell->window("area-frame")->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
  auto* attrs = xcb_get_window_attributes_reply(x.connection(), xcb_get_window_attributes(x.connection(), xid("area-frame")),
                                                nullptr);
  ASSERT_TRUE(attrs);
  // With override_redirect set, the window manager neither frames nor places nor stacks the
  // window.
  EXPECT_TRUE(attrs->override_redirect);
  // Replies from xcb are allocated with malloc and belong to the caller.
  std::free(attrs);
  shell->set_ignore_cursor_events("area-frame", false);
  ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid("area-frame")); }));
  EXPECT_FALSE(shell->window("area-frame")->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
  shell->hide_window("area-frame");
}

TEST_F(QtShellInProcess, PageAddressOfAWindow) {
  // Once the pages' addresses are committed.
  spin_events_until([] { return shell->window_url("area-frame").ok() && shell->window_url("recorder").ok(); });
  auto url = shell->window_url("area-frame");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "app://localhost/frame.html");
  // Two layers: the optional stays empty until the worker has answered, and the Result inside
  // tells whether the answer is an address or an error. Hence both are tested before the double
  // dereference.
  std::optional<Result<std::string>> from_worker;
  std::thread t([&] { from_worker = shell->window_url("recorder"); });
  spin_events_until([&] { return from_worker.has_value(); });
  t.join();
  ASSERT_TRUE(from_worker && *from_worker);
  EXPECT_EQ(**from_worker, "app://localhost/recorder.html");
  EXPECT_FALSE(shell->window_url("nope"));
}

// A window-manager move asked for after the press is over would follow the pointer until the
// next click: without the primary button down the drag answers success and moves nothing.
TEST_F(QtShellInProcess, WindowMoveOnlyWhileThePrimaryButtonIsDown) {
  X11Probe x;
  (void)shell->show_window("library");
  ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid("library")); }));
  shell->set_window_position("library", 100, 100);
  std::optional<X11Probe::RootRect> start;
  ASSERT_TRUE(spin_events_until([&] {  // its client area, inside the manager's frame
    start = x.root_rect(xid("library"));
    // The position asked for is that of the frame, so the client area starts a border further
    // right and a title bar further down: x from 101 to 109 and y from 101 to 139 are accepted.
    return start && start->x > 100 && start->x < 110 && start->y > 100 && start->y < 140;
  })) << describe(start);

  ASSERT_EQ(xdotool({"mousemove", "400", "300"}), 0);
  EXPECT_TRUE(shell->start_dragging("library"));
  EXPECT_TRUE(shell->start_resize_dragging("library", ResizeEdge::BottomRight));
  ASSERT_EQ(xdotool({"mousemove", "520", "380"}), 0);
  // A wait of fixed length, since the condition never holds. That nothing moved cannot be polled
  // for; the window gets 600 ms in which a wrong move would show.
  spin_events_until([] { return false; }, 600);
  EXPECT_TRUE(same_rect(x.root_rect(xid("library")), start->x, start->y, start->width, start->height))
      << describe(x.root_rect(xid("library")));

  // While the button is held the same call moves the window with the pointer.
  ASSERT_EQ(xdotool({"mousemove", "400", "300"}), 0);
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  // Gives Qt time to receive the press, because the drag is accepted only while the primary button
  // is known to be down.
  spin_events_until([] { return false; }, 200);
  EXPECT_TRUE(shell->start_dragging("library"));
  // The window manager takes over the pointer on its own time; motion sent before that would be
  // lost to the move.
  spin_events_until([] { return false; }, 500);
  // The way is split in two, so the manager sees motion during the drag and not just one jump to
  // the end.
  ASSERT_EQ(xdotool({"mousemove", "460", "340"}), 0);
  spin_events_until([] { return false; }, 200);
  ASSERT_EQ(xdotool({"mousemove", "520", "380"}), 0);
  spin_events_until([] { return false; }, 500);
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  std::optional<X11Probe::RootRect> moved;
  EXPECT_TRUE(spin_events_until([&] {
    moved = x.root_rect(xid("library"));
    // The window follows the pointer by the same distance: 520 - 400 = 120 across and 380 - 300 =
    // 80 down, with its size unchanged.
    return same_rect(moved, start->x + 120, start->y + 80, start->width, start->height);
  }, 5000)) << describe(moved);
  shell->hide_window("library");
}

// The input shape alone: the page's rectangles in window pixels, or the whole window again.
TEST_F(QtShellInProcess, InputRegionIsTheWindowsInputShape) {
  X11Probe x;
  (void)shell->show_window("recorder");
  ASSERT_TRUE(spin_events_until([&] { return x.viewable(xid("recorder")); }));
  // Reads one of the window's shapes as x, y, width and height. A failed request also gives an
  // empty list, which the expectations below would not match.
  auto shape = [&](xcb_shape_kind_t kind) {
    std::vector<std::array<int, 4>> out;
    auto* r = xcb_shape_get_rectangles_reply(x.connection(), xcb_shape_get_rectangles(x.connection(), xid("recorder"), kind),
                                             nullptr);
    if (!r) return out;
    const xcb_rectangle_t* rs = xcb_shape_get_rectangles_rectangles(r);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r); ++i)
      out.push_back({rs[i].x, rs[i].y, rs[i].width, rs[i].height});
    std::free(r);
    return out;
  };
  using Rects = std::vector<std::array<int, 4>>;
  // Fractions are settled at the edges, not on the width: 32.4 and 32.4 + 895.2 = 927.6 become 32
  // and 928, which makes 896. Rounding the width by itself would give 895.
  ASSERT_TRUE(shell->set_input_region("recorder", std::vector<windows::LogicalRect>{{32.4, 62, 895.2, 56}, {300, 15, 360, 35}}));
  auto input = shape(XCB_SHAPE_SK_INPUT);
  // Sorted by y, so the check does not rest on the order in which the server lists the rectangles:
  // 15 comes before 62.
  std::sort(input.begin(), input.end(), [](auto& a, auto& b) { return a[1] < b[1]; });
  EXPECT_EQ(input, (Rects{{300, 15, 360, 35}, {32, 62, 896, 56}}));
  EXPECT_EQ(shape(XCB_SHAPE_SK_BOUNDING), (Rects{{0, 0, 960, 128}})) << "drawing is not clipped";
  ASSERT_TRUE(shell->set_input_region("recorder", std::nullopt));
  EXPECT_EQ(shape(XCB_SHAPE_SK_INPUT), (Rects{{0, 0, 960, 128}}));
  EXPECT_FALSE(shell->set_input_region("nope", std::nullopt));
  shell->hide_window("recorder");
}

// The shell hands the capture layer the window's X id; letting it back in takes it out.
TEST_F(QtShellInProcess, CaptureExclusionNamesTheWindowToTheCaptureLayer) {
  // Held across the changes below: the same object has to show each of them, as a capture that
  // already has it would see them.
  auto excluded = shell->capture_exclusions();
  ASSERT_TRUE(shell->set_capture_excluded("camera", true));
  EXPECT_EQ(excluded->windows(),
            std::vector<xcb_window_t>{static_cast<xcb_window_t>(shell->window("camera")->winId())});
  // The generation has to grow on removal too, so a reader that compares numbers notices that a
  // window has come back in.
  const uint64_t before = excluded->generation();
  ASSERT_TRUE(shell->set_capture_excluded("camera", false));
  EXPECT_TRUE(excluded->windows().empty());
  EXPECT_GT(excluded->generation(), before);
  EXPECT_FALSE(shell->set_capture_excluded("nope", true));
}

}  // namespace
}  // namespace brivel::testing
