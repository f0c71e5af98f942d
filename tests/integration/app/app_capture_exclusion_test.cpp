// The recorder bar kept out of display and area recordings in the real app, without and with
// a compositing manager: a fixture of known colours lies under the bar, the bar is dragged
// 200 px by a real press-and-drag mid-recording, and screen.mp4 shows the fixture where the
// bar was and where it went. A bare root shows its own colour there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "integration/support/app_session.h"
#include "integration/windows/compositor.h"
#include "integration/windows/export_calls.h"
#include "integration/windows/page_calls.h"
#include "support/temp_dir.h"
#include "integration/x11/changing_window.h"
#include "integration/x11/fixture_client.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr uint32_t kLeft = 0x20c040, kRight = 0x2040e0;

// One decoded RGB picture of the video, `seconds` into it.
struct Picture {
  uint32_t width = 0, height = 0;
  std::string rgb;
  uint32_t at(int32_t x, int32_t y) const {
    const size_t i = (size_t(y) * width + size_t(x)) * 3;
    return uint32_t{uint8_t(rgb[i])} << 16 | uint32_t{uint8_t(rgb[i + 1])} << 8 | uint8_t(rgb[i + 2]);
  }
};

std::optional<Picture> picture_at(const std::filesystem::path& mp4, double seconds, uint32_t width, uint32_t height) {
  auto r = proc::run_to_completion("ffmpeg", {"-v", "error", "-ss", std::to_string(seconds), "-i", mp4.string(),
                                              "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                   60s);
  if (!r.ok() || r->code != 0 || r->out.size() != size_t{width} * height * 3) return std::nullopt;
  return Picture{width, height, r->out};
}

bool near(uint32_t got, uint32_t want, int tolerance = 6) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > tolerance) return false;
  return true;
}

std::string hex(uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", c);
  return buf;
}

// Points across a rectangle, inset from its edges (the 4:2:0 chroma blurs edges by a pixel).
std::vector<std::pair<int32_t, int32_t>> points_in(const X11Probe::RootRect& r) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (double fx : {0.02, 0.25, 0.5, 0.75, 0.98})
    for (double fy : {0.05, 0.5, 0.95})
      out.emplace_back(r.x + int32_t(std::lround(fx * (r.width - 1))), r.y + int32_t(std::lround(fy * (r.height - 1))));
  return out;
}

// The fixture's colour at a point: the left window left of x = 960, the right one past it.
uint32_t fixture_at(int32_t x) { return x < 960 ? kLeft : kRight; }

// Presses at (x, y), moves the pointer by (dx, dy) in four steps, lets go: a person's drag.
void drag(int x, int y, int dx, int dy) {
  ASSERT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  std::this_thread::sleep_for(300ms);
  for (int step = 1; step <= 4; ++step) {
    ASSERT_EQ(xdotool({"mousemove", std::to_string(x + dx * step / 4), std::to_string(y + dy * step / 4)}), 0);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
}

class AppCaptureExclusion : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      auto c = Compositor::start();
      ASSERT_TRUE(c.ok()) << c.error();
      compositor_ = std::move(*c);
    }
    auto app = AppSession::start();
    ASSERT_TRUE(app.ok()) << app.error();
    app_ = std::move(*app);
    ASSERT_TRUE(app_->wait_for_output("映川已启动", 10s)) << app_->output();
    auto bar = app_window(x_, kRecorderTitle);
    ASSERT_TRUE(bar);
    bar_ = *bar;
    invoke_from(*app_, "recorder", "show_recorder");
    ASSERT_TRUE(eventually([&] { return x_.viewable(bar_); }, 10s));
    std::this_thread::sleep_for(500ms);  // placed at the bottom centre
    auto r = x_.root_rect(bar_);
    ASSERT_TRUE(r);
    bar_rect_ = *r;
    json sources = invoke_from(*app_, "recorder", "list_capture_sources")["value"];
    ASSERT_TRUE(sources.is_array() && !sources.empty());
    display_ = sources[0]["id"];
  }
  void TearDown() override {
    app_.reset();
    (void)proc::run_to_completion("xsetroot", {"-solid", "black"}, 10s);
  }

  // Two managed windows side by side, split at x = 960, from `top` down to the screen's
  // bottom, under the overlays (they are always on top).
  void fixture_from(int32_t top) {
    for (auto [x, colour] : {std::pair<int16_t, uint32_t>{0, kLeft}, {960, kRight}}) {
      FixtureWindowSpec s;
      s.title = "条下的图案";
      s.x = x;
      s.y = static_cast<int16_t>(top);
      s.width = 960;
      s.height = static_cast<uint16_t>(1080 - top);
      s.colour = colour;
      fixture_windows_.push_back(fx_.create(s));
    }
    ASSERT_TRUE(fx_.wait_managed(fixture_windows_));
    fx_.sync();
    std::this_thread::sleep_for(300ms);
  }
  void fixture_under_the_bar() { fixture_from(bar_rect_.y - 200); }

  // Starts a recording from the bar's page; the project's screen.mp4 once `during` has run
  // and the recording was stopped and finalised.
  std::filesystem::path record(const json& args, const std::function<void()>& during) {
    json started = invoke_from(*app_, "recorder", "start_recording", args);
    EXPECT_TRUE(started.value("ok", false)) << started.dump() << app_->output();
    if (!started.value("ok", false)) return {};
    std::string id = started["value"]["projectId"];
    during();
    EXPECT_TRUE(invoke_from(*app_, "recorder", "stop_recording").value("ok", false));
    EXPECT_TRUE(eventually([&] { return invoke_from(*app_, "recorder", "recorder_state")["value"]["phase"] == "idle"; },
                           60s));
    return app_->data_home() / "com.brivel.app/projects" / id / "screen.mp4";
  }

  void expect_fixture_in(const Picture& p, const X11Probe::RootRect& r, const char* what) {
    for (auto [x, y] : points_in(r))
      EXPECT_TRUE(near(p.at(x, y), fixture_at(x))) << what << " at " << x << "," << y << ": " << hex(p.at(x, y));
  }

  std::unique_ptr<Compositor> compositor_;
  FixtureClient fx_;
  X11Probe x_;
  std::unique_ptr<AppSession> app_;
  xcb_window_t bar_ = 0;
  X11Probe::RootRect bar_rect_;
  std::string display_;
  std::vector<xcb_window_t> fixture_windows_;
};

TEST_P(AppCaptureExclusion, DraggedBarNeverShowsInADisplayRecording) {
  fixture_under_the_bar();
  std::optional<X11Probe::RootRect> moved;
  auto mp4 = record({{"sourceId", display_}, {"fps", 30}, {"systemAudio", false}}, [&] {
    std::this_thread::sleep_for(2s);
    // A real press-and-drag on the bar's timer, 200 px to the right.
    ASSERT_TRUE(eventually([&] {
      auto r = app_->eval("recorder", "Boolean(document.querySelector('.elapsed'))");
      return r.ok() && (*r)["value"] == true;
    }, 10s));
    json grip = app_->eval("recorder", "(() => { const b = document.querySelector('.elapsed').getBoundingClientRect();"
                                       " return {x: b.left + b.width / 2, y: b.top + b.height / 2}; })()")
                    .value()["value"];
    const int gx = bar_rect_.x + int(std::lround(grip["x"].get<double>()));
    const int gy = bar_rect_.y + int(std::lround(grip["y"].get<double>()));
    drag(gx, gy, 200, 0);
    // The window manager takes the move over once the bar's page has asked for it: on a busy
    // machine the pointer has already gone part of the way, and the bar follows it from there.
    EXPECT_TRUE(eventually([&] {
      moved = x_.root_rect(bar_);
      return moved && moved->y == bar_rect_.y && moved->x >= bar_rect_.x + 100 && moved->x <= bar_rect_.x + 200 &&
             moved->width == bar_rect_.width;
    })) << describe(moved);
    std::this_thread::sleep_for(2s);
  });
  ASSERT_FALSE(mp4.empty());
  auto start = picture_at(mp4, 1.0, 1920, 1080);
  ASSERT_TRUE(start) << app_->output();
  expect_fixture_in(*start, bar_rect_, "at the start");
  ASSERT_TRUE(moved);
  auto end = picture_at(mp4, 4.5, 1920, 1080);
  ASSERT_TRUE(end);
  // A picture of that frame to look at.
  (void)proc::run_to_completion("ffmpeg", {"-v", "error", "-y", "-ss", "4.5", "-i", mp4.string(), "-frames:v", "1",
                                           std::string(BRIVEL_BUILD_DIR) + "/capture-exclusion-" +
                                               (GetParam() ? "composited" : "plain") + ".png"},
                                60s);
  expect_fixture_in(*end, *moved, "after the drag");
  expect_fixture_in(*end, bar_rect_, "where it was");
  EXPECT_EQ(app_->output().find("设置采集排除失败"), std::string::npos) << app_->output();
}

// An area whose crop lies under the bar shows the fixture, not the bar.
TEST_P(AppCaptureExclusion, AreaUnderTheBarShowsNoBar) {
  fixture_under_the_bar();
  const uint32_t w = bar_rect_.width & ~1u, h = std::min<uint32_t>(bar_rect_.height, static_cast<uint32_t>(1080 - bar_rect_.y)) & ~1u;
  auto mp4 = record({{"sourceId", display_},
                     {"fps", 30},
                     {"systemAudio", false},
                     {"crop", {{"x", bar_rect_.x}, {"y", bar_rect_.y}, {"width", w}, {"height", h}}}},
                    [] { std::this_thread::sleep_for(2s); });
  ASSERT_FALSE(mp4.empty());
  auto p = picture_at(mp4, 1.0, w, h);
  ASSERT_TRUE(p) << app_->output();
  for (auto [x, y] : points_in(X11Probe::RootRect{0, 0, w, h}))
    EXPECT_TRUE(near(p->at(x, y), fixture_at(x + bar_rect_.x))) << x << "," << y << ": " << hex(p->at(x, y));
}

// Nothing beneath the bar but the root: the colour the screen shows on the bare root (the
// colour xsetroot set; xcompmgr paints its own grey over it).
TEST_P(AppCaptureExclusion, BareRootUnderTheBarShowsItsColour) {
  ASSERT_TRUE(proc::run_to_completion("xsetroot", {"-solid", "#c06020"}, 10s).ok());
  auto library = app_window(x_, kLibraryTitle);  // out of the way: nothing but the root below the bar
  ASSERT_TRUE(library);
  ASSERT_EQ(xdotool({"windowminimize", "--sync", std::to_string(*library)}), 0);
  const uint32_t bare = GetParam() ? 0x808080 : 0xc06020;
  auto mp4 = record({{"sourceId", display_}, {"fps", 30}, {"systemAudio", false}},
                    [] { std::this_thread::sleep_for(2s); });
  ASSERT_FALSE(mp4.empty());
  auto p = picture_at(mp4, 1.0, 1920, 1080);
  ASSERT_TRUE(p) << app_->output();
  for (auto [x, y] : points_in(bar_rect_))
    EXPECT_TRUE(near(p->at(x, y), bare)) << x << "," << y << ": " << hex(p->at(x, y));
}

// A window changing colour 24 times a second beneath the bar: in every frame of screen.mp4
// the bar's rectangle shows the colour the window shows just beside it.
TEST_P(AppCaptureExclusion, WindowChangingUnderTheBarStaysInStepEveryFrame) {
  auto library = app_window(x_, kLibraryTitle);  // out of the way: the changing window around the bar
  ASSERT_TRUE(library);
  ASSERT_EQ(xdotool({"windowminimize", "--sync", std::to_string(*library)}), 0);
  const X11Probe::RootRect b = bar_rect_;
  ChangingWindow video(static_cast<int16_t>(b.x - 100), static_cast<int16_t>(b.y - 100), static_cast<uint16_t>(b.width + 200),
                       static_cast<uint16_t>(std::min<int32_t>(1080 - (b.y - 100), int32_t(b.height) + 200)), 24);
  video.lower();
  auto mp4 = record({{"sourceId", display_}, {"fps", 30}, {"systemAudio", false}},
                    [] { std::this_thread::sleep_for(4s); });
  ASSERT_FALSE(mp4.empty());
  // Every frame of a strip through the bar's middle row: 40 px of the window left of the bar,
  // the bar's rectangle, 40 px right of it.
  const int32_t x0 = b.x - 40, y = b.y + int32_t(b.height) / 2;
  const uint32_t w = (b.width + 80) & ~1u;
  auto r = proc::run_to_completion(
      "ffmpeg", {"-v", "error", "-i", mp4.string(), "-vf",
                 "crop=" + std::to_string(w) + ":2:" + std::to_string(x0) + ":" + std::to_string(y & ~1), "-f",
                 "rawvideo", "-pix_fmt", "rgb24", "-"},
      120s);
  ASSERT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
  const size_t frame_bytes = size_t{w} * 2 * 3;
  ASSERT_GT(r->out.size() / frame_bytes, 90u);
  int out_of_step = 0, frames = 0;
  std::set<uint32_t> colours;
  for (size_t at = 0; at + frame_bytes <= r->out.size(); at += frame_bytes, ++frames) {
    Picture strip{w, 2, r->out.substr(at, frame_bytes)};
    const uint32_t left = strip.at(20, 0), right = strip.at(int32_t(w) - 20, 0);
    colours.insert(left);
    bool bad = !near(left, right, 12);
    for (int32_t x : {40 + 6, 40 + int32_t(b.width) / 2, 40 + int32_t(b.width) - 6}) bad = bad || !near(strip.at(x, 0), left, 12);
    if (bad && out_of_step++ < 3)
      ADD_FAILURE() << "frame " << frames << ": " << hex(strip.at(40 + int32_t(b.width) / 2, 0)) << " in the bar's place, "
                    << hex(left) << " beside it";
  }
  EXPECT_GE(colours.size(), 40u);  // the window changed under the recording
  EXPECT_EQ(out_of_step, 0) << "of " << frames << " frames";
}

// The camera bubble (Chromium's fake camera stands in for a camera), shown, moved and resized
// during a display recording over a fixture that fills the screen: its rectangles never show it,
// and the exported video shows the camera once, as the editor's face cam.
TEST_P(AppCaptureExclusion, CameraBubbleMovedAndResizedNeverShowsAndTheExportHasOneFaceCam) {
  app_.reset();
  auto app = AppSession::start({.env = {{"QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream"}}});
  ASSERT_TRUE(app.ok()) << app.error();
  app_ = std::move(*app);
  auto camera = app_window(x_, "映川 · 摄像头");
  ASSERT_TRUE(camera);
  fixture_from(0);  // the whole screen
  std::vector<std::pair<double, X11Probe::RootRect>> seen;  // (seconds into the recording, rectangle)
  auto t0 = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  auto settle = [&](const char* what) {
    std::this_thread::sleep_for(700ms);
    auto r = x_.root_rect(*camera);
    ASSERT_TRUE(r) << what;
    seen.emplace_back(since(), *r);
    std::this_thread::sleep_for(800ms);
  };
  auto mp4 = record({{"sourceId", display_}, {"fps", 30}, {"systemAudio", false}}, [&] {
    t0 = std::chrono::steady_clock::now();  // the recording's clock started a moment ago
    invoke_from(*app_, "recorder", "show_camera");
    ASSERT_TRUE(eventually([&] { return x_.viewable(*camera); }, 10s));
    ASSERT_TRUE(eventually([&] {
      auto r = app_->eval("camera", "document.querySelector('.camera-video')?.readyState >= 2");
      return r.ok() && (*r)["value"] == true;
    }, 20s));
    settle("shown");
    auto r = seen.back().second;
    // By the bubble's face towards the middle of the screen.
    const int face_x = r.x + int(r.width) / 2, face_y = r.y + int(r.height) / 3;
    drag(face_x, face_y, 760 - face_x, 440 - face_y);
    settle("moved");
    r = seen.back().second;
    json grip = app_->eval("camera", "(() => { const b = document.querySelector('.camera-grip').getBoundingClientRect();"
                                     " return {x: b.left + b.width / 2, y: b.top + b.height / 2}; })()")
                    .value()["value"];
    drag(r.x + int(std::lround(grip["x"].get<double>())), r.y + int(std::lround(grip["y"].get<double>())), -120, 90);
    settle("resized");
  });
  ASSERT_FALSE(mp4.empty());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].second.x, seen[0].second.x) << "the bubble did not move: " << describe(seen[0].second);
  EXPECT_NE(seen[2].second.width, seen[1].second.width) << "the bubble was not resized";
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    auto p = picture_at(mp4, seen[i].first + 0.2, 1920, 1080);
    ASSERT_TRUE(p) << app_->output();
    for (size_t j = 0; j <= i; ++j) expect_fixture_in(*p, seen[j].second, "the bubble's rectangle");
  }

  // The export draws the camera once, as its round face cam: where the bubble lay, the screen
  // part of the exported frame shows the fixture.
  const std::string id = mp4.parent_path().filename().string();
  ASSERT_TRUE(std::filesystem::exists(mp4.parent_path() / "camera.mp4")) << app_->output();
  json project = json::parse(read_file(mp4.parent_path() / "project.json"), nullptr, false);
  ASSERT_TRUE(project.is_object());
  // Up to just past the last look, at 720p: enough to see, and quick on a busy machine.
  const double duration = std::min(project["capture"]["durationSecs"].get<double>(), seen[2].first + 1.0);
  TempDir out;
  const auto target = out.path() / "one-face.mp4";
  ASSERT_TRUE(choose_export_target(*app_, id, "mp4", target).contains("v")) << app_->output();
  json done = run_exporter(*app_,
                           "{projectId: '" + id + "', duration: " + std::to_string(duration) +
                               ", format: 'mp4', resolution: 720, hasAudio: false, look: " + kDefaultLookJs +
                               ", videoUrl: window.__BRIVEL__.mediaUrl('" + id + "/screen.mp4'),"
                               " faceCamUrl: window.__BRIVEL__.mediaUrl('" + id + "/camera.mp4'),"
                               " cursorSamples: [], fragments: []}",
                           300s);
  ASSERT_EQ(done["ok"], true) << done.dump() << app_->output();
  // The default look: padding 6 % of the height, the 16:9 screen fitted into what is left, the
  // face cam a disc of 22 % of the screen's height at (84 %, 76 %).
  const double width = 1280, height = 720;
  const double pad = 0.06 * height, h = height - 2 * pad, w = h * 16 / 9, x0 = (width - w) / 2;
  const double face_x = 0.84 * width, face_y = 0.76 * height, face_r = h * 0.22 / 2;
  auto exported = picture_at(target, seen[2].first + 0.2, 1280, 720);
  ASSERT_TRUE(exported);
  int checked = 0;
  for (const auto& [at, r] : seen)
    for (auto [x, y] : points_in(r)) {
      const double ex = x0 + x * w / 1920, ey = pad + y * h / 1080;
      if (std::hypot(ex - face_x, ey - face_y) < face_r + 14) continue;  // under the face cam
      if ((ex < x0 + 20 || ex > x0 + w - 20) && (ey < pad + 20 || ey > pad + h - 20)) continue;  // rounded corner
      const uint32_t got = exported->at(int32_t(std::lround(ex)), int32_t(std::lround(ey)));
      EXPECT_TRUE(near(got, fixture_at(x), 12)) << "exported, where the bubble lay at " << x << "," << y << ": " << hex(got);
      ++checked;
    }
  EXPECT_GT(checked, 20);
  const uint32_t face = exported->at(int32_t(face_x), int32_t(face_y));
  EXPECT_FALSE(near(face, kLeft, 12) || near(face, kRight, 12)) << "the face cam shows the camera: " << hex(face);
}

INSTANTIATE_TEST_SUITE_P(App, AppCaptureExclusion, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "WithCompositor" : "WithoutCompositor"; });

}  // namespace
}  // namespace brivel::testing
