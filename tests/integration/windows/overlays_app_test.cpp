// The area picker, the area frame and the annotation overlay in the real app under the
// harness's openbox, driven with xdotool as a person would: with a compositing manager of the
// test's own at Xft.dpi 144 (scale 1.5), and without one, where both overlays are refused.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/windows/compositor.h"
#include "integration/windows/page_calls.h"
#include "integration/x11/fixture_client.h"
#include "platform/x11/compositing.h"
#include "platform/x11/x11_monitors.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")"; }

bool near(const Rgb& got, const Rgb& want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

Rgb blend(const Rgb& top, double alpha, const Rgb& below) {
  auto mix = [&](int t, int b) { return static_cast<int>(std::lround(alpha * t + (1 - alpha) * b)); };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b)};
}

// What the display shows at (x, y): the root's pixel, which the compositing manager paints.
Rgb root_pixel(X11Probe& x, int16_t px, int16_t py) {
  x11::XcbReply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      x.connection(), xcb_get_image(x.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), px, py, 1, 1, ~0u), nullptr));
  if (!r || xcb_get_image_data_length(r.get()) < 4) return {-1, -1, -1};
  const uint8_t* p = xcb_get_image_data(r.get());
  return {p[2], p[1], p[0]};
}

// The RGB pixels at these points of a frame near the end of the video, decoded by ffmpeg.
std::vector<Rgb> last_frame_pixels(const std::filesystem::path& mp4, const std::vector<std::pair<int, int>>& points,
                                   int width, int height) {
  auto r = proc::run_to_completion("ffmpeg", {"-v", "error", "-sseof", "-0.5", "-i", mp4.string(), "-frames:v", "1",
                                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                   60s);
  std::vector<Rgb> out;
  if (!r.ok() || r->code != 0 || r->out.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    ADD_FAILURE() << "ffmpeg: " << (r.ok() ? r->err : r.error()) << " bytes " << (r.ok() ? r->out.size() : 0);
    return out;
  }
  for (auto [px, py] : points) {
    const size_t i = (static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 3;
    out.push_back({static_cast<uint8_t>(r->out[i]), static_cast<uint8_t>(r->out[i + 1]),
                   static_cast<uint8_t>(r->out[i + 2])});
  }
  return out;
}

// Xft.dpi 144 on the harness's display for the test's life: the app draws at scale 1.5.
class Scale150 {
 public:
  explicit Scale150(FixtureClient& f) : f_(f), old_(f.root_string("RESOURCE_MANAGER")) {
    f_.set_root_string("RESOURCE_MANAGER", "Xft.dpi:\t144\n");
  }
  ~Scale150() { f_.set_root_string("RESOURCE_MANAGER", old_.value_or("")); }

 private:
  FixtureClient& f_;
  std::optional<std::string> old_;
};

// A managed window over the whole display in one colour: a known desktop to look through.
xcb_window_t backdrop(FixtureClient& fixture, uint32_t colour) {
  FixtureWindowSpec spec;
  spec.title = "backdrop";
  spec.x = 0;
  spec.y = 0;
  spec.width = 1920;
  spec.height = 1080;
  spec.colour = colour;
  xcb_window_t w = fixture.create(spec);
  EXPECT_TRUE(fixture.wait_managed({w}));
  return w;
}

json eval(AppSession& a, const std::string& page, const std::string& expression) {
  auto r = a.eval(page, expression);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? (*r)["value"] : json();
}

// The page shows in its window at the window's size (a hidden page reports 100 x 30).
bool page_sized(AppSession& a, const std::string& page, int width, int height) {
  return eventually(
      [&] {
        return eval(a, page, "[innerWidth, innerHeight, devicePixelRatio]") == json::array({width, height, 1.5});
      },
      10s);
}

std::string display_source() {
  x11::X11MonitorProvider monitors;
  auto listed = monitors.list_monitors();
  if (!listed || listed->empty()) return "";
  return "display:" + std::to_string(listed->front().id);
}

TEST(OverlaysApp, CompositingQueryFollowsTheSelectionOwner) {
  auto c = x11::XcbConnection::open();
  ASSERT_TRUE(c) << c.error();
  ASSERT_FALSE(x11::compositing_manager_present(*c)) << "the shared harness runs without a compositing manager";
  {
    auto compositor = Compositor::start();
    ASSERT_TRUE(compositor) << compositor.error();
    EXPECT_TRUE(x11::compositing_manager_present(*c));
  }
  EXPECT_FALSE(x11::compositing_manager_present(*c)) << "asked afresh: the owner has gone";
}

TEST(OverlaysApp, WithoutCompositingManagerBothOverlaysAreRefused) {
  ASSERT_FALSE(compositing_manager_owned());
  X11Probe x;
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  keep_events(a, "recorder", {"recorder://shown"});
  auto picker = app_window(x, kPickerTitle);
  auto annotation = app_window(x, kAnnotationTitle);
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(picker && annotation && bar);

  // As the bar does: it hides itself, then asks for the picker.
  EXPECT_EQ(invoke_from(a, "recorder", "hide_recorder")["value"], nullptr);
  auto pick = invoke_from(a, "recorder", "pick_capture_area");
  EXPECT_EQ(pick["ok"], false) << pick.dump();
  EXPECT_NE(pick.value("error", "").find("合成管理器"), std::string::npos) << pick.dump();
  EXPECT_EQ(wait_heard(a, "recorder", "recorder://shown", 1).size(), 1u) << "the bar comes back";
  EXPECT_TRUE(eventually([&] { return x.viewable(*bar); }));

  auto annotate = invoke_from(a, "recorder", "start_annotation");
  EXPECT_EQ(annotate["ok"], false) << annotate.dump();
  EXPECT_NE(annotate.value("error", "").find("标注"), std::string::npos) << annotate.dump();
  EXPECT_TRUE(a.wait_for_output("WARN", 5s)) << a.output();
  EXPECT_NE(a.output().find("无法显示透明的标注窗口"), std::string::npos) << a.output();

  std::this_thread::sleep_for(500ms);  // time for a window that was mapped after all
  EXPECT_FALSE(x.viewable(*picker));
  EXPECT_FALSE(x.viewable(*annotation));
}

// A drag on the real picker from physical (150, 150) to (1110, 690) at scale 1.5: the page sees
// (100, 100) to (740, 460) and picks {150, 150, 960, 540}; the frame then dims the display
// around it, clicks pass through it, and a second pick keeps it just below the new picker.
TEST(OverlaysApp, DragOnThePickerFramesTheAreaAtScale150) {
  FixtureClient fixture;
  Scale150 scale(fixture);
  X11Probe x;
  const xcb_window_t desk = backdrop(fixture, 0x5a7ab0);
  fixture.watch_button_presses(desk);
  auto compositor = Compositor::start();
  ASSERT_TRUE(compositor) << compositor.error();
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  keep_events(a, "recorder", {"area://picked", "area://cancelled"});
  EXPECT_EQ(invoke_from(a, "recorder", "show_recorder")["value"], nullptr);  // the library goes
  auto library = app_window(x, kLibraryTitle);
  auto picker = app_window(x, kPickerTitle);
  auto frame = app_window(x, kFrameTitle);
  ASSERT_TRUE(library && picker && frame);
  ASSERT_TRUE(eventually([&] { return !x.viewable(*library); }));
  std::this_thread::sleep_for(300ms);

  // Inside the area, outside it, and on its left edge (the 2-page-pixel outline at x 150..152).
  const std::pair<int16_t, int16_t> inside{600, 400}, outside{60, 60}, edge{151, 400};
  const Rgb inside_before = root_pixel(x, inside.first, inside.second);
  const Rgb outside_before = root_pixel(x, outside.first, outside.second);
  const Rgb edge_before = root_pixel(x, edge.first, edge.second);
  ASSERT_TRUE(near(inside_before, {0x5a, 0x7a, 0xb0}, 2)) << inside_before;

  ASSERT_EQ(xdotool({"mousemove", "150", "150"}), 0);
  EXPECT_EQ(invoke_from(a, "recorder", "pick_capture_area")["value"], nullptr);
  ASSERT_TRUE(eventually([&] { return x.viewable(*picker); }));
  ASSERT_TRUE(page_sized(a, "area-picker", 1280, 720));
  ASSERT_EQ(xdotool({"mousemove", "150", "150", "mousedown", "1", "sleep", "0.2", "mousemove", "600", "420", "sleep",
                     "0.2", "mousemove", "1110", "690", "sleep", "0.3", "mouseup", "1"}),
            0);
  EXPECT_EQ(wait_heard(a, "recorder", "area://picked", 1),
            json::array({{{"sourceId", display_source()}, {"x", 150}, {"y", 150}, {"width", 960}, {"height", 540}}}));
  EXPECT_TRUE(eventually([&] { return !x.viewable(*picker); })) << "the picker is unmapped";
  ASSERT_TRUE(eventually([&] { return x.viewable(*frame); }));
  ASSERT_TRUE(eventually([&] { return eval(a, "area-frame", "document.querySelector('.frame-label')?.textContent") ==
                                      "640 × 360"; },
                         10s));

  // The display through the frame: the area as it was, the rest darker, an outline at the edge.
  Rgb in_now, out_now, edge_now;
  EXPECT_TRUE(eventually([&] {
    in_now = root_pixel(x, inside.first, inside.second);
    out_now = root_pixel(x, outside.first, outside.second);
    edge_now = root_pixel(x, edge.first, edge.second);
    return near(in_now, inside_before, 2) && out_now.r < outside_before.r - 20 && out_now.g < outside_before.g - 20 &&
           out_now.b < outside_before.b - 20 && !near(edge_now, edge_before, 20) && !near(edge_now, out_now, 20);
  })) << "inside " << in_now << " (was " << inside_before << "), outside " << out_now << " (was " << outside_before
      << "), edge " << edge_now << " (was " << edge_before << ")";

  // A click inside the frame lands on the window beneath.
  ASSERT_EQ(xdotool({"mousemove", "700", "500", "click", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return fixture.button_presses(desk) >= 1; })) << "the click did not pass through";

  // A second pick: the frame stays shown, just below the new picker and above everything else.
  EXPECT_EQ(invoke_from(a, "recorder", "pick_capture_area")["value"], nullptr);
  ASSERT_TRUE(eventually([&] { return x.viewable(*picker); }));
  EXPECT_TRUE(eventually([&] {
    const int f = x.stack_position(*frame), p = x.stack_position(*picker);
    return f >= 0 && p == f + 1;
  }, 5s)) << "frame at " << x.stack_position(*frame) << ", picker at " << x.stack_position(*picker);
  EXPECT_GT(x.stack_position(*frame), x.stack_position(desk));
  ASSERT_EQ(xdotool({"key", "Escape"}), 0);
  EXPECT_EQ(wait_heard(a, "recorder", "area://cancelled", 1).size(), 1u);
  EXPECT_TRUE(eventually([&] { return !x.viewable(*picker); }));
}

// During a display recording: a pen stroke, then a highlighter stroke in another colour across
// it, drawn with xdotool on the real overlay. The recorded frame shows the desktop (not black),
// the pen's colour on its own and the blend where the highlighter crosses it.
TEST(OverlaysApp, InkDrawnDuringARecordingIsRecorded) {
  FixtureClient fixture;
  Scale150 scale(fixture);
  X11Probe x;
  const Rgb desk_colour{0x40, 0x48, 0x50};
  backdrop(fixture, 0x404850);
  auto compositor = Compositor::start();
  ASSERT_TRUE(compositor) << compositor.error();
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto annotation = app_window(x, kAnnotationTitle);
  ASSERT_TRUE(annotation);

  auto started = invoke_from(a, "recorder", "start_recording",
                             {{"sourceId", display_source()}, {"fps", 30}, {"systemAudio", false}});
  ASSERT_EQ(started["ok"], true) << started.dump() << a.output();
  const std::string id = started["value"]["projectId"];
  ASSERT_EQ(xdotool({"mousemove", "960", "540"}), 0);
  EXPECT_EQ(invoke_from(a, "recorder", "start_annotation")["value"], nullptr);
  ASSERT_TRUE(eventually([&] { return x.viewable(*annotation); }));
  ASSERT_TRUE(page_sized(a, "annotation", 1280, 720));

  // Pen (the first colour) across at y 450, then the highlighter in blue down x 600.
  ASSERT_EQ(xdotool({"mousemove", "300", "450", "mousedown", "1", "sleep", "0.2", "mousemove", "600", "450", "sleep",
                     "0.2", "mousemove", "900", "450", "sleep", "0.2", "mouseup", "1"}),
            0);
  auto centre_of = [&](const std::string& selector) {
    json c = eval(a, "annotation",
                  "(() => { const r = document.querySelectorAll('" + selector +
                      "')[0].getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * 1.5), "
                      "Math.round((r.top + r.height / 2) * 1.5)]; })()");
    return std::pair<std::string, std::string>{std::to_string(c[0].get<int>()), std::to_string(c[1].get<int>())};
  };
  auto [hx, hy] = centre_of("button[title=\"荧光笔\"]");
  auto [bx, by] = centre_of(".a-color:nth-child(8)");  // the fourth swatch, after 3 tools and a separator
  ASSERT_EQ(xdotool({"mousemove", hx, hy, "click", "1", "sleep", "0.2", "mousemove", bx, by, "click", "1"}), 0);
  EXPECT_TRUE(eventually([&] {
    return eval(a, "annotation", "document.querySelector('.a-color-on')?.style.background") == "rgb(79, 156, 249)";
  }));
  ASSERT_EQ(xdotool({"mousemove", "600", "300", "mousedown", "1", "sleep", "0.2", "mousemove", "600", "450", "sleep",
                     "0.2", "mousemove", "600", "600", "sleep", "0.2", "mouseup", "1"}),
            0);
  std::this_thread::sleep_for(1500ms);  // recorded for a while as drawn

  auto stopped = invoke_from(a, "recorder", "stop_recording");
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_TRUE(eventually([&] { return !x.viewable(*annotation); })) << "stopping hides the overlay";
  json state;
  EXPECT_TRUE(eventually([&] {
    state = invoke_from(a, "recorder", "recorder_state")["value"];
    return state["phase"] == "idle";
  }, 60s)) << state.dump();

  const Rgb pen{0xff, 0x54, 0x59}, blue{0x4f, 0x9c, 0xf9};
  auto px = last_frame_pixels(a.data_home() / "com.brivel.app/projects" / id / "screen.mp4",
                              {{450, 450}, {600, 450}, {600, 350}, {1500, 200}}, 1920, 1080);
  ASSERT_EQ(px.size(), 4u);
  EXPECT_TRUE(near(px[0], pen, 24)) << "pen " << px[0];
  EXPECT_TRUE(near(px[1], blend(blue, 0.35, pen), 24)) << "crossing " << px[1] << " want " << blend(blue, 0.35, pen);
  EXPECT_TRUE(near(px[2], blend(blue, 0.35, desk_colour), 24)) << "highlighter " << px[2];
  EXPECT_TRUE(near(px[3], desk_colour, 16)) << "the desktop, not black: " << px[3];
}

// The app's ffmpeg children, from /proc: the recording's encoder while a recording runs.
std::vector<pid_t> ffmpeg_children(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the comm may hold spaces, so read from its closing bracket.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == "ffmpeg") found.push_back(std::stoi(name));
  }
  return found;
}

// A recording that stops by itself (its ffmpeg killed) takes the overlay down as the stop
// button does, so no ink is left over the screen.
TEST(OverlaysApp, ARecordingThatStopsByItselfHidesTheOverlay) {
  FixtureClient fixture;
  X11Probe x;
  backdrop(fixture, 0x404850);
  auto compositor = Compositor::start();
  ASSERT_TRUE(compositor) << compositor.error();
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto annotation = app_window(x, kAnnotationTitle);
  ASSERT_TRUE(annotation);

  auto started = invoke_from(a, "recorder", "start_recording",
                             {{"sourceId", display_source()}, {"fps", 30}, {"systemAudio", false}});
  ASSERT_EQ(started["ok"], true) << started.dump() << a.output();
  EXPECT_EQ(invoke_from(a, "recorder", "start_annotation")["value"], nullptr);
  ASSERT_TRUE(eventually([&] { return x.viewable(*annotation); }));
  std::this_thread::sleep_for(1s);

  const std::vector<pid_t> encoders = ffmpeg_children(a.pid());
  ASSERT_EQ(encoders.size(), 1u) << a.output();
  ASSERT_EQ(::kill(encoders[0], SIGKILL), 0);
  json state;
  EXPECT_TRUE(eventually([&] {
    state = invoke_from(a, "recorder", "recorder_state")["value"];
    return state["phase"] != "recording";
  }, 10s)) << state.dump();
  EXPECT_TRUE(eventually([&] { return !x.viewable(*annotation); })) << "the overlay stayed up";
  EXPECT_TRUE(eventually([&] {
    state = invoke_from(a, "recorder", "recorder_state")["value"];
    return state["phase"] == "failed" || state["phase"] == "idle";
  }, 60s)) << state.dump();
}

// While the overlay is up, its toolbar lies off the recorder bar (the X geometry of both
// windows and the pages' own rectangles, in physical pixels at scale 1.5), and the bar's
// buttons still take their clicks.
TEST(OverlaysApp, TheAnnotationToolbarLiesOffTheRecorderBarAndStopTakesItsClick) {
  FixtureClient fixture;
  Scale150 scale(fixture);
  X11Probe x;
  backdrop(fixture, 0x404850);
  auto compositor = Compositor::start();
  ASSERT_TRUE(compositor) << compositor.error();
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto annotation = app_window(x, kAnnotationTitle);
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(annotation && bar);

  auto started = invoke_from(a, "recorder", "start_recording",
                             {{"sourceId", display_source()}, {"fps", 30}, {"systemAudio", false}});
  ASSERT_EQ(started["ok"], true) << started.dump() << a.output();
  EXPECT_EQ(invoke_from(a, "recorder", "show_recorder")["value"], nullptr);
  ASSERT_TRUE(eventually([&] { return x.viewable(*bar); }));
  ASSERT_TRUE(eventually([&] { return eval(a, "recorder", "document.querySelector('.btn-stop') !== null") == true; }));
  ASSERT_EQ(xdotool({"mousemove", "960", "540"}), 0);
  EXPECT_EQ(invoke_from(a, "recorder", "start_annotation")["value"], nullptr);
  ASSERT_TRUE(eventually([&] { return x.viewable(*annotation); }));
  ASSERT_TRUE(page_sized(a, "annotation", 1280, 720));

  struct Box {
    double left, top, right, bottom;
  };
  auto on_root = [&](xcb_window_t w, const std::string& page, const std::string& selector) -> std::optional<Box> {
    auto origin = x.root_rect(w);
    json r = eval(a, page,
                  "(() => { const r = document.querySelector('" + selector +
                      "').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()");
    if (!origin || !r.is_array()) return std::nullopt;
    return Box{origin->x + r[0].get<double>() * 1.5, origin->y + r[1].get<double>() * 1.5,
               origin->x + r[2].get<double>() * 1.5, origin->y + r[3].get<double>() * 1.5};
  };
  auto toolbar = on_root(*annotation, "annotation", ".annotation-toolbar");
  auto shell = on_root(*bar, "recorder", ".bar-shell");
  ASSERT_TRUE(toolbar && shell);
  const bool overlap = toolbar->left < shell->right && shell->left < toolbar->right && toolbar->top < shell->bottom &&
                       shell->top < toolbar->bottom;
  EXPECT_FALSE(overlap) << "toolbar " << toolbar->left << "," << toolbar->top << " " << toolbar->right << ","
                        << toolbar->bottom << " bar " << shell->left << "," << shell->top << " " << shell->right << ","
                        << shell->bottom;
  EXPECT_LT(toolbar->bottom, shell->top);

  // 停止 takes a real click while the overlay is up, focused and above every other window.
  auto stop = on_root(*bar, "recorder", ".btn-stop");
  ASSERT_TRUE(stop);
  const int sx = static_cast<int>((stop->left + stop->right) / 2), sy = static_cast<int>((stop->top + stop->bottom) / 2);
  ASSERT_EQ(xdotool({"mousemove", std::to_string(sx), std::to_string(sy), "click", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return eval(a, "recorder", "document.querySelector('.btn-record') !== null") == true; },
                         60s))
      << "the click did not reach 停止: " << a.output();
  EXPECT_FALSE(x.viewable(*annotation)) << "stopping hides the overlay";
  EXPECT_EQ(invoke_from(a, "library", "list_projects")["value"].size(), 1u);
}

}  // namespace
}  // namespace brivel::testing
