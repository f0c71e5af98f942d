/*
 * Runs the window commands against a fake shell that logs its calls as text, so the tests pin the
 * order of window operations and events as well as the outcome. One fake is passed for both shell
 * parameters, which puts window calls and emitted events in a single list. FakeMonitors supplies
 * the displays and the cursor, and UiState carries the selection and the pending frame rectangle
 * from accept_picked_area to take_area_frame. A missing window is made by erasing its name, and a
 * failing monitor list by assigning an error.
 */
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_window_shell.h"
#include "windows/window_helpers.h"

namespace brivel::windows {
namespace {

using testing::FakeMonitors;
using testing::FakeWindowShell;
using testing::monitor;
using Calls = std::vector<std::string>;

// Every command answers null whether or not its windows exist.
TEST(WindowsCommands, EveryCommandAnswersNullWithOrWithoutWindows) {
  for (bool with_windows : {true, false}) {
    FakeWindowShell shell;
    if (!with_windows) shell.windows.clear();
    FakeMonitors monitors;
    UiState ui;
    // A braced list is evaluated from left to right, and in full before the first check, so the
    // commands run in this order on one shell. stop_annotation appears twice to cover stopping
    // what is already stopped, and take_area_frame meets an empty UiState, hence its null.
    for (auto answer : {show_recorder(shell, shell), hide_recorder(shell), show_camera(shell, shell),
                        hide_camera(shell, shell), start_annotation(shell, monitors), stop_annotation(shell),
                        stop_annotation(shell), pick_capture_area(shell, shell, monitors),
                        cancel_area_pick(shell, shell), take_area_frame(shell, ui), hide_area_frame(shell, shell)}) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_TRUE(answer->is_null());
    }
  }
}

TEST(WindowsCommands, ShowRecorderHidesLibraryEvenWithoutBar) {
  FakeWindowShell shell;
  shell.windows.erase("recorder");
  ASSERT_TRUE(show_recorder(shell, shell));
  // The missing bar drops only its own show, on-top and focus calls; the library is still hidden
  // and the event still sent.
  EXPECT_EQ(shell.calls, (Calls{"hide library", "emit recorder://shown"}));
}

TEST(WindowsCommands, CameraVisibilitySentAlsoWithoutCameraWindow) {
  for (bool exists : {true, false}) {
    FakeWindowShell shell;
    if (!exists) shell.windows.erase("camera");
    ASSERT_TRUE(show_camera(shell, shell));
    ASSERT_TRUE(hide_camera(shell, shell));
    // The event follows the window calls when the window exists, and is the only trace left when
    // it does not.
    Calls want = exists ? Calls{"show camera", "on-top camera true", "focus camera", "emit camera://visibility",
                                "hide camera", "emit camera://visibility"}
                        : Calls{"emit camera://visibility", "emit camera://visibility"};
    EXPECT_EQ(shell.calls, want);
    ASSERT_EQ(shell.emitted.size(), 2u);
    EXPECT_EQ(shell.emitted[0].payload, (nlohmann::json{{"visible", true}}));
    EXPECT_EQ(shell.emitted[1].payload, (nlohmann::json{{"visible", false}}));
  }
}

TEST(WindowsCommands, AnnotationGoesOverTheMonitorUnderTheCursor) {
  FakeWindowShell shell;
  FakeMonitors monitors;
  monitors.monitors = std::vector<MonitorInfo>{monitor(1, -1280, -200, 1280, 1024), monitor(2, 0, 0, 1920, 1080)};
  // Monitor 1 spans x -1280 to -1 and y -200 to 823, so (-10, 300) lies on it. Negative origins
  // must reach the position call unchanged.
  monitors.cursor = ScreenPoint{-10, 300};
  ASSERT_TRUE(start_annotation(shell, monitors));
  EXPECT_EQ(shell.calls, (Calls{"position annotation -1280,-200", "size annotation 1280x1024", "show annotation",
                                "on-top annotation true", "focus annotation"}));
}

TEST(WindowsCommands, AnnotationWithoutMonitorKeepsItsPlace) {
  FakeWindowShell shell;
  FakeMonitors monitors;
  // The cursor is readable but the list is not, so there is no rectangle to apply: position and
  // size are skipped and the overlay is shown where it already is.
  monitors.monitors = err("no randr");
  monitors.cursor = ScreenPoint{0, 0};
  ASSERT_TRUE(start_annotation(shell, monitors));
  EXPECT_EQ(shell.calls, (Calls{"show annotation", "on-top annotation true", "focus annotation"}));

  // With no annotation window the command still succeeds, but makes no shell call at all.
  FakeWindowShell no_window;
  no_window.windows.erase("annotation");
  ASSERT_TRUE(start_annotation(no_window, monitors));
  EXPECT_TRUE(no_window.calls.empty());
}

TEST(WindowsCommands, PickerCoversTheMonitorAndTakesFocus) {
  FakeWindowShell shell;
  FakeMonitors monitors;
  monitors.monitors = std::vector<MonitorInfo>{monitor(1, 0, 0, 1920, 1080), monitor(2, 1920, 0, 1280, 1024)};
  // x 3000 is within monitor 2's 1920 to 3199 and y 1100 is 77 px past its last row, 1023, while
  // monitor 1 ends more than 1000 px to the left.
  monitors.cursor = ScreenPoint{3000, 1100};  // just below the right monitor: the nearest
  ASSERT_TRUE(pick_capture_area(shell, shell, monitors));
  // Geometry is set before the picker is shown, and the stacking call comes last, putting the area
  // frame beneath the picker once that is on top and focused.
  EXPECT_EQ(shell.calls, (Calls{"position area-picker 1920,0", "size area-picker 1280x1024", "show area-picker",
                                "on-top area-picker true", "focus area-picker", "stack area-frame below area-picker"}));
}

// Transparent windows without a compositing manager show black where their page draws
// nothing: the picker and the annotation overlay are refused with the reason, asked each time.
TEST(WindowsCommands, TransparentOverlaysAreRefusedWithoutCompositingManager) {
  FakeWindowShell shell;
  shell.compositing = false;
  FakeMonitors monitors;
  monitors.monitors = std::vector<MonitorInfo>{monitor(1, 0, 0, 1920, 1080)};
  monitors.cursor = ScreenPoint{10, 10};

  auto pick = pick_capture_area(shell, shell, monitors);
  ASSERT_FALSE(pick);
  // The two fragments mean "compositing manager" and "selection area": the message must name both
  // the cause and the feature refused.
  EXPECT_NE(pick.error().find("合成管理器"), std::string::npos) << pick.error();
  EXPECT_NE(pick.error().find("选区"), std::string::npos) << pick.error();
  // The bar hid itself before it asked: it comes back, and the picker stays hidden.
  EXPECT_EQ(shell.calls, (Calls{"show recorder", "on-top recorder true", "focus recorder", "emit recorder://shown"}));

  // Emptied so that the check below sees only what start_annotation does.
  shell.calls.clear();
  auto annotate = start_annotation(shell, monitors);
  ASSERT_FALSE(annotate);
  EXPECT_NE(annotate.error().find("合成管理器"), std::string::npos) << annotate.error();
  // The fragment means "annotation".
  EXPECT_NE(annotate.error().find("标注"), std::string::npos) << annotate.error();
  // Unlike the refused pick, a refused annotation has no bar to bring back, so nothing is called.
  EXPECT_TRUE(shell.calls.empty());

  // A compositing manager started since: the next calls go through.
  shell.compositing = true;
  shell.calls.clear();
  EXPECT_TRUE(pick_capture_area(shell, shell, monitors));
  EXPECT_TRUE(start_annotation(shell, monitors));
  // Two refused calls and two accepted ones, one query each: 4. Remembering the first answer would
  // give a lower count and keep refusing after the manager has started.
  EXPECT_EQ(shell.compositing_queries, 4);
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "show area-picker"), 1);
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "show annotation"), 1);
}

// The release may come with the cursor on a neighbouring display: the area belongs to the
// display the picker covers, and the frame goes there too.
TEST(WindowsCommands, CompletePickTakesTheDisplayThePickerCovers) {
  FakeWindowShell shell;
  // This rectangle matches monitor 2 while the cursor set below is on monitor 1, so the result
  // shows which of the two decides.
  shell.rects["area-picker"] = PhysicalRect{1920, 0, 1280, 1024};
  FakeMonitors monitors;
  monitors.monitors = std::vector<MonitorInfo>{monitor(1, 0, 0, 1920, 1080), monitor(2, 1920, 0, 1280, 1024)};
  monitors.cursor = ScreenPoint{100, 100};
  UiState ui;
  ASSERT_TRUE(accept_picked_area(shell, shell, monitors, ui, 5, 6, 70, 80));
  EXPECT_EQ(ui.area_selection.peek()->source_id, "display:2");
  EXPECT_EQ(shell.emitted[0].payload["sourceId"], "display:2");
  // Entries 0 and 1 are the picked event and the hiding of the picker, so the frame's geometry
  // starts at index 2.
  EXPECT_EQ(shell.calls[2], "position area-frame 1920,0");
  EXPECT_EQ(shell.calls[3], "size area-frame 1280x1024");

  // A readable picker rectangle without a readable monitor list is no display at all.
  FakeWindowShell unread;
  unread.rects["area-picker"] = PhysicalRect{0, 0, 1920, 1080};
  monitors.monitors = err("no randr");
  // The cursor is still set from above, yet the pick fails before any event or window call. The
  // error text means "cannot determine the display the cursor is on".
  auto answer = accept_picked_area(unread, unread, monitors, ui, 1, 2, 30, 40);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "无法确定光标所在显示器");
  EXPECT_TRUE(unread.calls.empty());
}

TEST(WindowsCommands, CancelKeepsSelectionAndFrame) {
  FakeWindowShell shell;
  UiState ui;
  ui.area_selection.replace(AreaSelection{"display:7", 1, 2, 3, 4});
  ui.pending_frame_rect.replace(FrameRect{1, 2, 3, 4});
  ASSERT_TRUE(cancel_area_pick(shell, shell));
  // The picker goes away before the bar returns. No "hide library" is logged here, unlike for the
  // show_recorder command.
  EXPECT_EQ(shell.calls, (Calls{"hide area-picker", "emit area://cancelled", "show recorder", "on-top recorder true",
                                "focus recorder", "emit recorder://shown"}));
  EXPECT_EQ(ui.area_selection.peek()->source_id, "display:7");
  EXPECT_TRUE(ui.pending_frame_rect.peek());
}

TEST(WindowsCommands, CompletePickStoresEmitsFramesAndShowsBar) {
  FakeWindowShell shell;
  // These two entries are what the bar's placement is worked out from. A pick on a shell without
  // them logs no "position recorder", as in the test without a frame window.
  shell.rects["recorder"] = PhysicalRect{0, 0, 960, 128};
  shell.monitors["recorder"] = MonitorGeometry{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1000}, 1.0};
  FakeMonitors monitors;
  monitors.monitors = std::vector<MonitorInfo>{monitor(5, -1280, 0, 1280, 1024), monitor(6, 0, 0, 1920, 1080)};
  // No rectangle is set for the picker here, so the cursor decides: x -640 falls in monitor 5's
  // -1280 to -1.
  monitors.cursor = ScreenPoint{-640, 500};
  UiState ui;
  // The width of 0 is deliberate: it is stored, emitted and handed out as 0, neither rejected nor
  // raised to 1.
  auto answer = accept_picked_area(shell, shell, monitors, ui, 10, 20, 0, 300);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  // The bar is centred: -1280 + (1280 - 960) / 2 = -1120. Its bottom edge is at 862 + 128 = 990,
  // 10 px above the end of the 1000 px high rectangle. It is placed before it is shown, and after
  // the frame is finished.
  EXPECT_EQ(shell.calls, (Calls{"emit area://picked", "hide area-picker", "position area-frame -1280,0",
                                "size area-frame 1280x1024", "show area-frame", "on-top area-frame true",
                                "emit area-frame://show", "click-through area-frame true", "url area-frame",
                                "position recorder -1120,862", "show recorder", "on-top recorder true",
                                "focus recorder", "emit recorder://shown"}));
  EXPECT_EQ(shell.emitted[0].payload,
            (nlohmann::json{{"sourceId", "display:5"}, {"x", 10}, {"y", 20}, {"width", 0}, {"height", 300}}));
  // The second event is the one for the frame: the same rectangle without the source id.
  EXPECT_EQ(shell.emitted[1].payload, (nlohmann::json{{"x", 10}, {"y", 20}, {"width", 0}, {"height", 300}}));
  auto sel = ui.area_selection.peek();
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->source_id, "display:5");
  EXPECT_EQ(sel->width, 0u);
  EXPECT_EQ(sel->height, 300u);

  // take_area_frame answers the rectangle once and shows the frame; then null, frame untouched.
  shell.calls.clear();
  // accept_picked_area left the rectangle in pending_frame_rect; taking it empties that slot,
  // which is why the second call answers null.
  auto first = take_area_frame(shell, ui);
  ASSERT_TRUE(first);
  // The order in the array is x, y, width, height.
  EXPECT_EQ(*first, (nlohmann::json::array({10, 20, 0, 300})));
  EXPECT_EQ(shell.calls, (Calls{"show area-frame"}));
  shell.calls.clear();
  auto second = take_area_frame(shell, ui);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
  EXPECT_TRUE(shell.calls.empty());
}

TEST(WindowsCommands, SecondPickReplacesSelectionAndMovesFrame) {
  FakeWindowShell shell;
  FakeMonitors monitors;
  monitors.monitors = std::vector<MonitorInfo>{monitor(5, -1280, 0, 1280, 1024), monitor(6, 0, 0, 1920, 1080)};
  UiState ui;
  monitors.cursor = ScreenPoint{-640, 500};
  ASSERT_TRUE(accept_picked_area(shell, shell, monitors, ui, 1, 1, 100, 100));
  // The cursor moves to monitor 6, so both the source id and the frame's geometry have to change
  // with the second pick.
  monitors.cursor = ScreenPoint{900, 500};
  shell.calls.clear();
  ASSERT_TRUE(accept_picked_area(shell, shell, monitors, ui, 2, 3, 4, 5));
  EXPECT_EQ(ui.area_selection.peek()->source_id, "display:6");
  // The first rectangle was never taken; the second overwrites it instead of queueing behind it.
  EXPECT_EQ(ui.pending_frame_rect.peek()->x, 2u);
  EXPECT_EQ(shell.calls[2], "position area-frame 0,0");
  EXPECT_EQ(shell.calls[3], "size area-frame 1920x1080");
}

TEST(WindowsCommands, CompletePickWithoutMonitorChangesNothing) {
  FakeWindowShell shell;
  UiState ui;
  ui.area_selection.replace(AreaSelection{"display:1", 0, 0, 1, 1});
  // Three ways to have no display: no cursor, a failing list, an empty list. Shell and UiState are
  // shared by the rounds, so the checks after the loop cover them together.
  for (int variant = 0; variant < 3; ++variant) {
    FakeMonitors monitors;
    if (variant == 0) monitors.monitors = std::vector<MonitorInfo>{monitor(1, 0, 0, 10, 10)};  // no cursor
    if (variant == 1) {
      monitors.cursor = ScreenPoint{0, 0};
      monitors.monitors = err("cannot enumerate");
    }
    if (variant == 2) monitors.cursor = ScreenPoint{0, 0};  // no monitors at all
    auto answer = accept_picked_area(shell, shell, monitors, ui, 1, 2, 3, 4);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "无法确定光标所在显示器");
  }
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(ui.area_selection.peek()->source_id, "display:1");
  EXPECT_FALSE(ui.pending_frame_rect.peek());
}

TEST(WindowsCommands, CompletePickWithoutFrameWindowStillShowsBar) {
  FakeWindowShell shell;
  shell.windows.erase("area-frame");
  FakeMonitors monitors;
  monitors.monitors = std::vector<MonitorInfo>{monitor(3, 0, 0, 1920, 1080)};
  monitors.cursor = ScreenPoint{1, 1};
  UiState ui;
  ASSERT_TRUE(accept_picked_area(shell, shell, monitors, ui, 1, 2, 3, 4));
  EXPECT_EQ(shell.calls, (Calls{"emit area://picked", "hide area-picker", "show recorder", "on-top recorder true",
                                "focus recorder", "emit recorder://shown"}));
  EXPECT_TRUE(ui.area_selection.peek());
  // The selection is kept, but no rectangle is left pending when there is no frame window.
  EXPECT_FALSE(ui.pending_frame_rect.peek());
}

TEST(WindowsCommands, HideAreaFrameEmitsEachTimeButNotWithoutWindow) {
  FakeWindowShell shell;
  UiState ui;
  // hide_area_frame is not given the UiState, so a rectangle still waiting outlives the hide and
  // can be taken later.
  ui.pending_frame_rect.replace(FrameRect{1, 2, 3, 4});
  ASSERT_TRUE(hide_area_frame(shell, shell));
  ASSERT_TRUE(hide_area_frame(shell, shell));
  EXPECT_EQ(shell.calls, (Calls{"emit area-frame://hide", "hide area-frame", "emit area-frame://hide",
                                "hide area-frame"}));
  EXPECT_TRUE(ui.pending_frame_rect.peek());

  FakeWindowShell none;
  none.windows.erase("area-frame");
  // Without its window the frame sends no event either, in contrast to the camera commands, which
  // report visibility regardless.
  hide_area_frame_window(none, none);
  EXPECT_TRUE(none.calls.empty());
}

}  // namespace
}  // namespace brivel::windows
