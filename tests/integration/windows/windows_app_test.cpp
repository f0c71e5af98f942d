// The window commands and shortcuts through the real app under the harness's openbox: where
// the recorder bar and the overlays land, what the pages hear, and that clicks pass through
// the area frame to the window beneath.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "integration/windows/compositor.h"
#include "integration/x11/fixture_client.h"
#include "integration/windows/page_calls.h"
#include "platform/x11/x11_monitors.h"
#include "recorder/finalize/manifest.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The work area as the desktop publishes it, cut to the (single) monitor, and the margin of
// ten logical pixels at the scale Xft.dpi gives.
struct Expected {
  X11Probe::RootRect work;
  int32_t margin = 10;
};

Expected expected_placement(X11Probe& x, FixtureClient& fixture) {
  Expected e;
  auto* g = xcb_get_geometry_reply(x.connection(), xcb_get_geometry(x.connection(), x.root()), nullptr);
  e.work = {0, 0, g ? g->width : 0u, g ? g->height : 0u};
  std::free(g);
  if (auto area = x.root_cardinals("_NET_WORKAREA"); area && area->size() >= 4) {
    const int32_t ax = static_cast<int32_t>((*area)[0]), ay = static_cast<int32_t>((*area)[1]);
    const int32_t right = std::min<int32_t>(ax + static_cast<int32_t>((*area)[2]), static_cast<int32_t>(e.work.width));
    const int32_t bottom =
        std::min<int32_t>(ay + static_cast<int32_t>((*area)[3]), static_cast<int32_t>(e.work.height));
    e.work = {std::max(ax, 0), std::max(ay, 0), static_cast<uint32_t>(right - std::max(ax, 0)),
              static_cast<uint32_t>(bottom - std::max(ay, 0))};
  }
  double scale = 1.0;
  if (auto res = fixture.root_string("RESOURCE_MANAGER"))
    if (auto dpi = x11::xft_dpi_from_resources(*res)) scale = *dpi / 96.0;
  e.margin = static_cast<int32_t>(std::lround(scale * 10));
  return e;
}

TEST(WindowsApp, BarSitsBottomCentreAboveThePanel) {
  FixtureClient fixture;
  // A panel along the bottom that the window manager keeps out of the work area.
  FixtureWindowSpec panel;
  panel.title = "panel";
  panel.type = "_NET_WM_WINDOW_TYPE_DOCK";
  panel.x = 0;
  panel.y = 1080 - 60;
  panel.width = 1920;
  panel.height = 60;
  panel.strut_bottom = 60;
  xcb_window_t panel_w = fixture.create(panel);
  ASSERT_TRUE(fixture.wait_managed({panel_w}));
  X11Probe x;
  ASSERT_TRUE(eventually([&] {
    auto a = x.root_cardinals("_NET_WORKAREA");
    return a && a->size() >= 4 && (*a)[3] == 1020;
  })) << "the window manager did not take the panel out of the work area";
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  keep_events(a, "recorder", {"recorder://shown"});

  // show_recorder: the bar, bottom-centre of the work area, ten logical pixels above it.
  auto shown = invoke_from(a, "library", "show_recorder");
  EXPECT_EQ(shown, (json{{"ok", true}, {"value", nullptr}}));
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(bar);
  ASSERT_TRUE(eventually([&] { return x.viewable(*bar); }));
  const Expected want = expected_placement(x, fixture);
  EXPECT_EQ(want.work.height, 1020u);
  std::optional<X11Probe::RootRect> bar_rect;
  int32_t want_x = 0, want_y = 0;
  EXPECT_TRUE(eventually([&] {
    bar_rect = x.root_rect(*bar);
    if (!bar_rect || bar_rect->width == 0) return false;
    want_x = want.work.x + (static_cast<int32_t>(want.work.width) - static_cast<int32_t>(bar_rect->width)) / 2;
    want_y = want.work.y + static_cast<int32_t>(want.work.height) - want.margin - static_cast<int32_t>(bar_rect->height);
    return bar_rect->x == want_x && bar_rect->y == want_y;
  })) << describe(bar_rect) << " want " << want_x << "," << want_y;
  EXPECT_EQ(bar_rect->width, 960u);
  EXPECT_EQ(bar_rect->height, 128u);
  EXPECT_EQ(wait_heard(a, "recorder", "recorder://shown", 1), json::array({nullptr}));
  auto library = app_window(x, kLibraryTitle);
  ASSERT_TRUE(library);
  EXPECT_TRUE(eventually([&] { return !x.viewable(*library); })) << "show_recorder hides the library";
}

TEST(WindowsApp, PickedAreaIsFramedClickThroughAndTheBarShown) {
  FixtureClient fixture;
  X11Probe x;
  auto compositor = Compositor::start();  // the picker is a transparent window
  ASSERT_TRUE(compositor) << compositor.error();
  // A window of our own where the area frame will lie, listening for clicks.
  FixtureWindowSpec beneath;
  beneath.title = "beneath";
  beneath.x = 600;
  beneath.y = 350;
  beneath.width = 200;
  beneath.height = 150;
  xcb_window_t beneath_w = fixture.create(beneath);
  ASSERT_TRUE(fixture.wait_managed({beneath_w}));
  fixture.watch_button_presses(beneath_w);

  // The windows' records at debug too: the frame's page address is logged there.
  auto app = AppSession::start({.env = {{"BRIVEL_LOG", "info,brivel_lib::shell=debug,brivel_lib::windows=debug"}}});
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  keep_events(a, "recorder", {"recorder://shown", "area://picked"});
  keep_events(a, "area-frame", {"area-frame://show", "area-frame://hide"});
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(bar);
  // As the recorder page does before it picks: the library goes, so only our window lies beneath.
  EXPECT_EQ(invoke_from(a, "recorder", "show_recorder")["value"], nullptr);
  auto library = app_window(x, kLibraryTitle);
  ASSERT_TRUE(library);
  ASSERT_TRUE(eventually([&] { return !x.viewable(*library); }));

  // pick_capture_area: the picker over the whole monitor under the cursor.
  ASSERT_EQ(xdotool({"mousemove", "700", "425"}), 0);
  EXPECT_EQ(invoke_from(a, "recorder", "pick_capture_area")["value"], nullptr);
  auto picker = app_window(x, kPickerTitle);
  ASSERT_TRUE(picker);
  std::optional<X11Probe::RootRect> picker_rect;
  EXPECT_TRUE(eventually([&] {
    picker_rect = x.root_rect(*picker);
    return x.viewable(*picker) && same_rect(picker_rect, 0, 0, 1920, 1080);
  })) << describe(picker_rect);

  // complete_area_pick from the picker's page.
  auto done = invoke_from(a, "area-picker", "complete_area_pick", {{"x", 100}, {"y", 120}, {"width", 300}, {"height", 200}});
  EXPECT_EQ(done, (json{{"ok", true}, {"value", nullptr}}));
  x11::X11MonitorProvider monitors;
  auto listed = monitors.list_monitors();
  ASSERT_TRUE(listed && !listed->empty());
  const std::string source = "display:" + std::to_string(listed->front().id);
  EXPECT_EQ(wait_heard(a, "recorder", "area://picked", 1),
            json::array({{{"sourceId", source}, {"x", 100}, {"y", 120}, {"width", 300}, {"height", 200}}}));
  EXPECT_EQ(wait_heard(a, "area-frame", "area-frame://show", 1),
            json::array({{{"x", 100}, {"y", 120}, {"width", 300}, {"height", 200}}}));
  EXPECT_TRUE(eventually([&] { return !x.viewable(*picker); })) << "the picker is hidden";
  auto frame = app_window(x, kFrameTitle);
  ASSERT_TRUE(frame);
  std::optional<X11Probe::RootRect> frame_rect;
  EXPECT_TRUE(eventually([&] {
    frame_rect = x.root_rect(*frame);
    return x.viewable(*frame) && same_rect(frame_rect, 0, 0, 1920, 1080);
  })) << describe(frame_rect) << " viewable " << x.viewable(*frame);
  EXPECT_TRUE(x.override_redirect(*frame)) << "click-through frames are left unmanaged";
  EXPECT_EQ(wait_heard(a, "recorder", "recorder://shown", 2).size(), 2u) << "the bar is shown again";
  EXPECT_TRUE(x.viewable(*bar));
  EXPECT_TRUE(a.wait_for_output("area-frame url = app://localhost/frame.html", 5s)) << a.output();

  // A click on the frame lands on our window beneath it.
  EXPECT_EQ(fixture.button_presses(beneath_w), 0);
  ASSERT_EQ(xdotool({"mousemove", "700", "425", "click", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return fixture.button_presses(beneath_w) >= 1; })) << "the click did not pass through";
  std::this_thread::sleep_for(300ms);  // time for the window manager to restack on the click
  EXPECT_GT(x.stack_position(*frame), x.stack_position(beneath_w)) << "the frame stays above the clicked window";

  // The frame's page takes the pending rectangle once; hide_area_frame hides it again.
  auto taken = invoke_from(a, "area-frame", "take_area_frame");
  EXPECT_EQ(taken["value"], json::array({100, 120, 300, 200}));
  EXPECT_EQ(invoke_from(a, "area-frame", "take_area_frame")["value"], nullptr);
  EXPECT_EQ(invoke_from(a, "recorder", "hide_area_frame")["value"], nullptr);
  EXPECT_EQ(wait_heard(a, "area-frame", "area-frame://hide", 1), json::array({nullptr}));
  EXPECT_TRUE(eventually([&] { return !x.viewable(*frame); }));
}

// At Xft.dpi 144 the app draws at scale 1.5: the bar is 1440x192 physical pixels and its
// margin is 15, the same scale the monitor layer reports; the picker still covers the monitor.
TEST(WindowsApp, BarMarginFollowsTheDesktopScale) {
  FixtureClient fixture;
  ScopedXftDpi dpi(fixture, 144);
  X11Probe x;
  auto compositor = Compositor::start();  // the picker is a transparent window
  ASSERT_TRUE(compositor) << compositor.error();
  x11::X11MonitorProvider monitors;
  auto listed = monitors.list_monitors();
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_DOUBLE_EQ(listed->front().scale, 1.5);

  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  EXPECT_EQ(invoke_from(a, "library", "show_recorder")["value"], nullptr);
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(bar);
  const Expected want = expected_placement(x, fixture);
  ASSERT_EQ(want.margin, 15);
  std::optional<X11Probe::RootRect> r;
  EXPECT_TRUE(eventually([&] {
    r = x.root_rect(*bar);
    const int32_t bottom = want.work.y + static_cast<int32_t>(want.work.height) - want.margin;
    return x.viewable(*bar) && same_rect(r, want.work.x + (static_cast<int32_t>(want.work.width) - 1440) / 2,
                                         bottom - 192, 1440, 192);
  })) << describe(r);

  ASSERT_EQ(xdotool({"mousemove", "300", "300"}), 0);
  EXPECT_EQ(invoke_from(a, "recorder", "pick_capture_area")["value"], nullptr);
  auto picker = app_window(x, kPickerTitle);
  ASSERT_TRUE(picker);
  EXPECT_TRUE(eventually([&] {
    r = x.root_rect(*picker);
    return x.viewable(*picker) && same_rect(r, 0, 0, 1920, 1080);
  })) << describe(r);
  EXPECT_EQ(invoke_from(a, "area-picker", "cancel_area_pick")["value"], nullptr);
}

// Two projects in the private data folder before the app starts; the newer one is opened.
void write_project(const std::filesystem::path& data_home, const std::string& id, const std::string& created) {
  recorder::ProjectManifest m;
  m.id = id;
  m.title = "项目 " + id;
  m.created_at = created;
  m.capture.fps = 30;
  m.capture.width = 1920;
  m.capture.height = 1080;
  auto dir = data_home / "com.brivel.app" / "projects" / id;
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(recorder::write_project_manifest(dir / "project.json", m));
}

TEST(WindowsApp, ShortcutsShowTheBarAndOpenTheNewestProject) {
  TempDir data;
  write_project(data.path(), "older", "2026-01-02T10:00:00+08:00");
  write_project(data.path(), "newest", "2026-03-04T09:30:00+08:00");
  FixtureClient keep_display;
  X11Probe x;
  auto app = AppSession::start({.env = {{"XDG_DATA_HOME", data.path().string()}}});
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  keep_events(a, "recorder", {"recorder://shown"});
  keep_events(a, "library", {"library://open-project"});
  auto bar = app_window(x, kRecorderTitle);
  auto library = app_window(x, kLibraryTitle);
  ASSERT_TRUE(bar && library);
  ASSERT_TRUE(a.wait_for_output("映川已启动", 10s)) << a.output();
  EXPECT_TRUE(eventually([&] { return x.viewable(*library); }, 10s)) << "the library shows itself after start";

  // Alt+Shift+R while idle: the bar is shown and the library stays.
  ASSERT_FALSE(x.viewable(*bar));
  ASSERT_EQ(xdotool({"key", "--clearmodifiers", "alt+shift+r"}), 0);
  EXPECT_TRUE(eventually([&] { return x.viewable(*bar); })) << a.output();
  EXPECT_EQ(wait_heard(a, "recorder", "recorder://shown", 1), json::array({nullptr}));
  EXPECT_TRUE(x.viewable(*library));

  // Alt+Shift+E with the library hidden: the newest project is opened in the library.
  EXPECT_EQ(invoke_from(a, "recorder", "show_recorder")["value"], nullptr);  // hides the library
  ASSERT_TRUE(eventually([&] { return !x.viewable(*library); }));
  ASSERT_EQ(xdotool({"key", "--clearmodifiers", "alt+shift+e"}), 0);
  EXPECT_TRUE(eventually([&] { return x.viewable(*library); })) << a.output();
  EXPECT_EQ(wait_heard(a, "library", "library://open-project", 1), json::array({"newest"}));
  EXPECT_EQ(invoke_from(a, "library", "take_pending_open")["value"], "newest");

  // Held past the key's repeat delay, a shortcut acts once: the X server's repeats are not
  // presses of their own.
  ASSERT_EQ(xdotool({"keydown", "alt+shift+e"}), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(xdotool({"keyup", "e"}), 0);
  ASSERT_EQ(xdotool({"keyup", "shift+alt"}), 0);
  EXPECT_EQ(wait_heard(a, "library", "library://open-project", 2), json::array({"newest", "newest"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(heard(a, "library", "library://open-project"), json::array({"newest", "newest"}));
}

}  // namespace
}  // namespace brivel::testing
