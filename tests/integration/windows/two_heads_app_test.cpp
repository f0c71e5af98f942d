// The real app on a display with two heads side by side (a Xephyr nested in the harness's
// display): the picker and the annotation overlay go to the head under the cursor, the area and
// its frame to the head the picker covers, and the recorder bar sits on one head, not across both.
#include <gtest/gtest.h>

#include "integration/windows/compositor.h"
#include "integration/windows/page_calls.h"
#include "integration/x11/fixture_client.h"
#include "integration/x11/nested_display.h"
#include "platform/x11/x11_monitors.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

using nlohmann::json;

TEST(WindowsTwoHeads, OverlaysGoToTheHeadUnderTheCursor) {
  auto nested = NestedDisplay::start({"1280x720+0+0", "1280x720+1280+0"});
  ASSERT_TRUE(nested) << nested.error();
  ScopedEnv display("DISPLAY", (*nested)->name().c_str());  // for the app, xdotool and our probes
  X11Probe x;
  ASSERT_TRUE(x.ok());
  auto compositor = Compositor::start();  // the picker and the annotation are transparent windows
  ASSERT_TRUE(compositor) << compositor.error();

  // RandR shows one monitor here; the monitor layer takes Xinerama's two heads instead.
  x11::X11MonitorProvider provider;
  auto heads = provider.list_monitors();
  ASSERT_TRUE(heads) << heads.error();
  ASSERT_EQ(heads->size(), 2u);
  const auto& left = (*heads)[0];
  const auto& right = (*heads)[1];
  ASSERT_EQ(right.rect.x, 1280);

  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  keep_events(a, "recorder", {"area://picked"});
  auto picker = app_window(x, kPickerTitle);
  auto frame = app_window(x, kFrameTitle);
  auto annotation = app_window(x, kAnnotationTitle);
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(picker && frame && annotation && bar);

  auto lies_over = [&](xcb_window_t w, const windows::MonitorInfo& m) {
    std::optional<X11Probe::RootRect> r;
    bool ok = eventually([&] {
      r = x.root_rect(w);
      return x.viewable(w) && same_rect(r, m.rect.x, m.rect.y, m.rect.width, m.rect.height);
    });
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << describe(r);
  };

  struct Round {
    const char* name;
    const char* pointer_x;
    const char* other_head_x;
    const windows::MonitorInfo& head;
  } rounds[] = {{"right head", "1900", "300", right}, {"left head", "300", "1900", left}};
  size_t picks = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    ASSERT_EQ(xdotool({"mousemove", round.pointer_x, "400"}), 0);
    EXPECT_EQ(invoke_from(a, "recorder", "pick_capture_area")["value"], nullptr);
    EXPECT_TRUE(lies_over(*picker, round.head));

    // The release may come with the cursor on the other head: the area is the picker's head's.
    ASSERT_EQ(xdotool({"mousemove", round.other_head_x, "400"}), 0);
    EXPECT_EQ(invoke_from(a, "area-picker", "complete_area_pick", {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}),
              (json{{"ok", true}, {"value", nullptr}}));
    auto picked = wait_heard(a, "recorder", "area://picked", ++picks);
    ASSERT_EQ(picked.size(), picks);
    EXPECT_EQ(picked.back()["sourceId"], "display:" + std::to_string(round.head.id));
    EXPECT_TRUE(lies_over(*frame, round.head));

    // The bar is back, whole on one head: centred, ten pixels above its bottom (no panels here).
    std::optional<X11Probe::RootRect> r;
    const windows::MonitorInfo* on = nullptr;
    EXPECT_TRUE(eventually([&] {
      r = x.root_rect(*bar);
      if (!x.viewable(*bar) || !r) return false;
      for (const auto& h : *heads) {
        const int32_t want_x = h.rect.x + static_cast<int32_t>(h.rect.width - r->width) / 2;
        const int32_t want_y = h.rect.y + static_cast<int32_t>(h.rect.height - r->height) - 10;
        if (r->x == want_x && r->y == want_y) on = &h;
      }
      return on != nullptr;
    })) << describe(r);

    ASSERT_EQ(xdotool({"mousemove", round.pointer_x, "400"}), 0);
    EXPECT_EQ(invoke_from(a, "recorder", "start_annotation")["value"], nullptr);
    EXPECT_TRUE(lies_over(*annotation, round.head));
    EXPECT_EQ(invoke_from(a, "recorder", "stop_annotation")["value"], nullptr);
    EXPECT_TRUE(eventually([&] { return !x.viewable(*annotation); }));
    EXPECT_EQ(invoke_from(a, "recorder", "hide_area_frame")["value"], nullptr);
  }
}

}  // namespace
}  // namespace brivel::testing
