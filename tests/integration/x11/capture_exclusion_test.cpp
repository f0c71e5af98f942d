// Excluded windows kept out of display and area captures, against the harness's real Xvfb +
// openbox, without and with a compositing manager (xcompmgr): the frames show, where an
// excluded window lies, what lies beneath it, wherever it is moved, as the screen shows it
// around (window opacity, a window changing beneath, a manager that comes or goes).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "integration/windows/compositor.h"
#include "integration/x11/argb_window.h"
#include "integration/x11/changing_window.h"
#include "integration/x11/fixture_client.h"
#include "log/log.h"
#include "platform/x11/excluded_windows.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_monitors.h"
#include "proc/process.h"
#include "recorder/capture/capture_session.h"

namespace brivel::testing {
namespace {

using namespace std::chrono_literals;
using recorder::FrameMessage;

uint32_t pixel(const FrameMessage& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.data.data() + size_t{y} * f.row_pitch + size_t{x} * 4;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

std::string hex(uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", c);
  return buf;
}

// The largest difference of one channel.
int gap(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16})
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
  return most;
}

// Premultiplied `top` (alpha `top_alpha`) at `opacity` over opaque `below`, as xcompmgr paints
// it (channels out of 255).
uint32_t over(uint32_t top, uint32_t top_alpha, uint32_t opacity, uint32_t below) {
  const uint32_t a = top_alpha * opacity / 255;
  uint32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const uint32_t t = (top >> shift) & 0xff, b = (below >> shift) & 0xff;
    out |= std::min<uint32_t>(255, t * opacity / 255 + b * (255 - a) / 255) << shift;
  }
  return out;
}

void set_opacity(xcb_connection_t* c, xcb_window_t w, uint32_t value) {
  const char name[] = "_NET_WM_WINDOW_OPACITY";
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, r->atom, XCB_ATOM_CARDINAL, 32, 1, &value);
  std::free(r);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A frame whose excluded rectangle does not show what lies around it, the same moment.
struct StepCheck {
  uint32_t inside_x, inside_y, outside_x, outside_y;
  bool out_of_step(const FrameMessage& f) const { return gap(pixel(f, inside_x, inside_y), pixel(f, outside_x, outside_y)) > 3; }
};

// The camera bubble (excluded, 200 px square) over the middle of a window changing colour 24
// times a second, and a capture of the display at 30 fps.
struct BubbleOverChangingWindow {
  BubbleOverChangingWindow(const std::shared_ptr<x11::ExcludedWindows>& excluded, const std::string& display)
      : bubble(make_bubble(fx, *excluded)),
        backend(excluded),
        session(recorder::open_capture_session(backend, {display, std::nullopt, 30})) {}

  static xcb_window_t make_bubble(FixtureClient& fx, x11::ExcludedWindows& excluded) {
    FixtureWindowSpec s;
    s.x = 400;
    s.y = 300;
    s.width = 200;
    s.height = 200;
    s.colour = 0xff00ff;
    s.override_redirect = true;
    const xcb_window_t w = fx.create(s);
    fx.sync();
    excluded.set("camera", w);
    return w;
  }

  ChangingWindow video{200, 200, 600, 400, 24};
  FixtureClient fx;
  xcb_window_t bubble;
  x11::X11CaptureBackend backend;
  Result<recorder::CaptureSession> session;
};

// The frames the capture itself gave up on (still out of step after its last grab), from its
// record at the capture's end; nullopt when no such record came.
class GivenUpFrames {
 public:
  GivenUpFrames() {
    log::configure(log::parse_filter(std::string("info,brivel_lib::recorder::x11=debug")), false);
    log::set_sink_for_tests([this](std::string_view line) {
      std::lock_guard lk(m_);
      lines_.emplace_back(line);
    });
  }
  ~GivenUpFrames() {
    log::set_sink_for_tests(nullptr);
    log::init_from_env();
  }
  std::optional<uint64_t> count() {
    std::lock_guard lk(m_);
    for (const auto& l : lines_)
      if (auto at = l.find(" out_of_step="); at != std::string::npos && l.find("排除窗口补齐的帧数") != std::string::npos)
        return std::stoull(l.substr(at + 13));
    return std::nullopt;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

class CaptureExclusion : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      auto c = Compositor::start();
      ASSERT_TRUE(c.ok()) << c.error();
      compositor_ = std::move(*c);
    }
    auto monitors = x11::X11MonitorProvider().list_monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    display_ = "display:" + std::to_string(monitors->front().id);
  }
  void TearDown() override { (void)proc::run_to_completion("xsetroot", {"-solid", "black"}, 10s); }

  // Waits (up to 5 s) for a frame of which `ok` holds; the last frame seen, for the message.
  std::optional<FrameMessage> frame_where(recorder::CaptureSession& s, const std::function<bool(const FrameMessage&)>& ok) {
    std::optional<FrameMessage> last;
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      auto r = s.frames.recv_for(1s);
      if (r.status != RecvStatus::Item) continue;
      last = std::move(r.item);
      if (ok(*last)) return last;
    }
    return last;
  }

  std::unique_ptr<Compositor> compositor_;
  std::string display_;
  std::shared_ptr<x11::ExcludedWindows> excluded_ = std::make_shared<x11::ExcludedWindows>();
};

// Two managed windows side by side under a managed (framed) excluded window, an
// override-redirect one above it; then the excluded window moves by 200 px over another window.
TEST_P(CaptureExclusion, FramesShowWhatLiesBeneathWhereverTheWindowGoes) {
  FixtureClient fx;
  auto spec = [](int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t colour, bool unmanaged = true) {
    FixtureWindowSpec s;
    s.title = "fixture";
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.colour = colour;
    s.override_redirect = unmanaged;
    return s;
  };
  xcb_window_t green = fx.create(spec(100, 600, 300, 300, 0x20c040, false));
  xcb_window_t blue = fx.create(spec(400, 600, 300, 300, 0x2040e0, false));
  xcb_window_t pink = fx.create(spec(900, 600, 400, 300, 0xc02060, false));
  xcb_window_t bar = fx.create(spec(200, 650, 400, 100, 0xff00ff, false));
  ASSERT_TRUE(fx.wait_managed({green, blue, pink, bar}));
  xcb_window_t menu = fx.create(spec(380, 700, 40, 40, 0xe0e020));  // override-redirect, like a menu
  fx.raise(bar);
  fx.raise(menu);  // above the excluded window too: it is on the screen, and so in the frame
  fx.sync();
  {  // on the screen, the bar lies above the two windows
    x11::X11CaptureBackend plain;
    auto s = recorder::open_capture_session(plain, {display_, std::nullopt, 30});
    ASSERT_TRUE(s.ok()) << s.error();
    auto f = frame_where(*s, [](const FrameMessage& m) { return pixel(m, 250, 700) == 0xff00ff; });
    ASSERT_TRUE(f);
    EXPECT_EQ(hex(pixel(*f, 250, 700)), "ff00ff");
    s->stop();
  }
  excluded_->set("bar", bar);

  x11::X11CaptureBackend backend(excluded_);
  auto s = recorder::open_capture_session(backend, {display_, std::nullopt, 30});
  ASSERT_TRUE(s.ok()) << s.error();
  // Where the bar lies, the windows beneath it; the menu above it stays.
  auto f = frame_where(*s, [](const FrameMessage& m) {
    return pixel(m, 250, 700) == 0x20c040 && pixel(m, 550, 700) == 0x2040e0 && pixel(m, 400, 720) == 0xe0e020;
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(hex(pixel(*f, 250, 700)), "20c040");
  EXPECT_EQ(hex(pixel(*f, 550, 700)), "2040e0");
  EXPECT_EQ(hex(pixel(*f, 400, 720)), "e0e020");
  EXPECT_EQ(hex(pixel(*f, 201, 651)), "20c040");  // the frame's corner

  // Moved by 200 px (the manager moves its frame): beneath it at its new place, and at the old
  // place what the screen shows there now.
  fx.move_resize(bar, 1000, 650, 400, 100);
  fx.sync();
  f = frame_where(*s, [](const FrameMessage& m) {
    return pixel(m, 1100, 700) == 0xc02060 && pixel(m, 1350, 700) != 0xff00ff && pixel(m, 250, 700) == 0x20c040;
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(hex(pixel(*f, 1100, 700)), "c02060");
  EXPECT_EQ(hex(pixel(*f, 250, 700)), "20c040");
  // Past the window beneath: nothing but the root's background (black; xcompmgr's grey).
  EXPECT_EQ(hex(pixel(*f, 1350, 700)), GetParam() ? "808080" : "000000");
  // Every frame from now on: the bar never shows.
  for (int i = 0; i < 10; ++i) {
    auto r = s->frames.recv_for(1s);
    ASSERT_EQ(r.status, RecvStatus::Item);
    EXPECT_NE(pixel(*r.item, 1100, 700), 0xff00ffu);
  }
  s->stop();
}

// A bare root: the colour the screen shows on the root around the window (the root's own
// colour without a compositing manager, the manager's grey with xcompmgr).
TEST_P(CaptureExclusion, BareRootShowsTheScreensBackground) {
  ASSERT_TRUE(proc::run_to_completion("xsetroot", {"-solid", "#3366cc"}, 10s).ok());
  FixtureClient fx;
  FixtureWindowSpec s;
  s.x = 700;
  s.y = 300;
  s.width = 300;
  s.height = 200;
  s.colour = 0xff00ff;
  s.override_redirect = true;
  xcb_window_t bar = fx.create(s);
  fx.sync();
  excluded_->set("bar", bar);
  x11::X11CaptureBackend backend(excluded_);
  auto session = recorder::open_capture_session(backend, {display_, std::nullopt, 30});
  ASSERT_TRUE(session.ok()) << session.error();
  const uint32_t around = GetParam() ? 0x808080 : 0x3366cc;
  auto f = frame_where(*session, [&](const FrameMessage& m) {
    return pixel(m, 850, 400) == around && pixel(m, 600, 400) == around;
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(hex(pixel(*f, 600, 400)), hex(around));
  EXPECT_EQ(hex(pixel(*f, 850, 400)), hex(around));
  session->stop();
}

// A window with an alpha channel beneath: the mended part shows it as the rest of it shows
// on the screen (blended by the manager; its colour over black without one). An area capture
// mends only its own part of the window.
TEST_P(CaptureExclusion, TranslucentWindowBeneathAndAnAreaCrop) {
  FixtureClient fx;
  FixtureWindowSpec white;
  white.x = 100;
  white.y = 100;
  white.width = 600;
  white.height = 400;
  white.colour = 0xffffff;
  white.override_redirect = true;
  fx.create(white);
  create_argb_window(fx.connection(), 150, 150, 400, 300, 0x80800000);  // half-transparent red
  FixtureWindowSpec s = white;
  s.x = 300;
  s.y = 200;
  s.width = 300;
  s.height = 200;
  s.colour = 0xff00ff;
  xcb_window_t bar = fx.create(s);
  fx.sync();
  excluded_->set("bar", bar);
  x11::X11CaptureBackend backend(excluded_);
  // The area from (250, 180), 400 x 300: the bar's rectangle lies at (50, 20) in it.
  auto session = recorder::open_capture_session(backend, {display_, recorder::CropRect{250, 180, 400, 300}, 30});
  ASSERT_TRUE(session.ok()) << session.error();
  auto f = frame_where(*session, [](const FrameMessage& m) {
    return pixel(m, 10, 10) == pixel(m, 150, 100) && pixel(m, 150, 100) != 0xff00ff;
  });
  ASSERT_TRUE(f);
  ASSERT_EQ(f->width(), 400u);
  const uint32_t seen = pixel(*f, 10, 10);  // the translucent window outside the bar
  EXPECT_EQ(hex(seen), GetParam() ? "ff7f7f" : "800000");
  EXPECT_EQ(hex(pixel(*f, 150, 100)), hex(seen));
  EXPECT_EQ(hex(pixel(*f, 330, 210)), "ffffff");  // the white window past the translucent one
  session->stop();
}

// A window at 50 % _NET_WM_WINDOW_OPACITY over another window and over the bare root, the
// excluded window above both: with a manager the mended part shows it blended as the rest of
// it shows on the screen; without one it is opaque, on the screen and in the mended part.
TEST_P(CaptureExclusion, WindowOpacityBeneathIsPaintedAsTheScreenShowsIt) {
  struct Case {
    const char* name;
    bool managed;     // framed by openbox, the property set on the client (the manager copies it)
    bool argb;        // a 32-bit window, half transparent itself
    bool child_only;  // the property on a child of an unframed top-level that lacks it
  };
  const Case cases[] = {
      {"24-bit window, property on itself", false, false, false},
      {"24-bit managed window, property on its client", true, false, false},
      {"32-bit window with an alpha channel and the property", false, true, false},
      {"property only on a child: painted opaque", false, false, true},
  };
  const bool manager = GetParam();
  const uint32_t root = manager ? 0x808080 : 0x000000, below = 0x2060a0, colour = 0x20c040, half = 0x7fffffff;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureClient fx;
    FixtureWindowSpec b;
    b.x = 100;
    b.y = 100;
    b.width = 300;
    b.height = 400;
    b.colour = below;
    b.override_redirect = true;
    const xcb_window_t lowest = fx.create(b);
    FixtureWindowSpec t = b;
    t.x = 150;
    t.y = 150;
    t.width = 500;
    t.height = 300;
    t.colour = colour;
    t.override_redirect = !c.managed;
    xcb_connection_t* x = fx.connection();
    uint32_t seen_colour = colour, seen_alpha = 255, opacity = 127;
    if (c.argb) {
      const xcb_window_t w = create_argb_window(x, 150, 150, 500, 300, 0x80800000);
      set_opacity(x, w, half);
      seen_colour = 0x800000;
      seen_alpha = 0x80;
    } else if (c.child_only) {
      const xcb_window_t top = fx.create(t);
      const xcb_window_t child = xcb_generate_id(x);
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
      const uint32_t values[] = {colour};
      xcb_create_window(x, XCB_COPY_FROM_PARENT, child, top, 0, 0, 500, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_BACK_PIXEL, values);
      xcb_map_window(x, child);
      set_opacity(x, child, half);
      opacity = 255;
    } else {
      const xcb_window_t w = fx.create(t);
      if (c.managed) {
        ASSERT_TRUE(fx.wait_managed({w}));
      }
      set_opacity(x, w, half);
    }
    if (!manager) opacity = 255;
    FixtureWindowSpec s = b;
    s.x = 250;
    s.y = 250;
    s.width = 300;
    s.height = 100;
    s.colour = 0xff00ff;
    const xcb_window_t bar = fx.create(s);
    const uint32_t bottom = XCB_STACK_MODE_BELOW;  // a framed window goes above it
    xcb_configure_window(x, lowest, XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
    fx.sync();
    excluded_->set("bar", bar);
    // Over the window below at x 300, over the bare root at x 500; outside the bar at y 200.
    // Without a manager X shows the window's own pixels, alpha channel or not.
    const uint32_t on_below = manager ? over(seen_colour, seen_alpha, opacity, below) : seen_colour,
                   on_root = manager ? over(seen_colour, seen_alpha, opacity, root) : seen_colour;
    x11::X11CaptureBackend backend(excluded_);
    auto session = recorder::open_capture_session(backend, {display_, std::nullopt, 30});
    ASSERT_TRUE(session.ok()) << session.error();
    auto f = frame_where(*session, [&](const FrameMessage& m) {
      return gap(pixel(m, 300, 200), on_below) <= 3 && gap(pixel(m, 500, 200), on_root) <= 3 &&
             gap(pixel(m, 300, 300), pixel(m, 300, 200)) <= 3 && gap(pixel(m, 500, 300), pixel(m, 500, 200)) <= 3;
    });
    ASSERT_TRUE(f);
    EXPECT_LE(gap(pixel(*f, 300, 200), on_below), 3) << hex(pixel(*f, 300, 200)) << " on the screen, " << hex(on_below) << " expected";
    EXPECT_LE(gap(pixel(*f, 500, 200), on_root), 3) << hex(pixel(*f, 500, 200)) << " on the screen, " << hex(on_root) << " expected";
    EXPECT_LE(gap(pixel(*f, 300, 300), pixel(*f, 300, 200)), 3)
        << hex(pixel(*f, 300, 300)) << " mended over the window below, " << hex(pixel(*f, 300, 200)) << " around";
    EXPECT_LE(gap(pixel(*f, 500, 300), pixel(*f, 500, 200)), 3)
        << hex(pixel(*f, 500, 300)) << " mended over the root, " << hex(pixel(*f, 500, 200)) << " around";
    session->stop();
    excluded_->clear("bar");
  }
}

// A window changing colour 24 times a second under an excluded window (the camera bubble):
// in every frame the mended part shows the colour the window shows around it.
TEST_P(CaptureExclusion, MendedPartKeepsInStepWithAWindowChangingBeneath) {
  GivenUpFrames given_up;
  BubbleOverChangingWindow scene(excluded_, display_);
  auto& session = scene.session;
  ASSERT_TRUE(session.ok()) << session.error();
  // The centre and a corner of the mended part, against the window left and right of it.
  const StepCheck checks[] = {{500, 400, 300, 400}, {401, 301, 700, 301}, {599, 499, 300, 499}};
  int frames = 0, out_of_step = 0;
  std::string first_bad;  // the first few frames out of step, for the message
  std::set<uint32_t> colours;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (frames < 150 && std::chrono::steady_clock::now() < end) {
    auto r = session->frames.recv_for(1s);
    if (r.status != RecvStatus::Item) continue;
    ++frames;
    colours.insert(pixel(*r.item, 300, 400));
    bool bad = false;
    for (const auto& c : checks) bad = bad || c.out_of_step(*r.item);
    if (bad && out_of_step++ < 3)
      first_bad += "\nframe " + std::to_string(frames) + ": " + hex(pixel(*r.item, 500, 400)) + " mended, " +
                   hex(pixel(*r.item, 300, 400)) + " around";
  }
  session->stop();
  EXPECT_EQ(frames, 150);
  EXPECT_GE(colours.size(), 50u);  // the window did change under the capture
  if (!compositor_) {
    EXPECT_EQ(out_of_step, 0) << "of " << frames << " frames" << first_bad;
    return;
  }
  // A manager's repaint may come later than the capture waits for it (on a loaded machine): the
  // capture then gives the frame as it is, and counts it. Every frame out of step must be one
  // of those, and they stay few.
  const std::optional<uint64_t> gave_up = given_up.count();
  ASSERT_TRUE(gave_up) << "the capture left no count of the frames it gave up on";
  EXPECT_LE(static_cast<uint64_t>(out_of_step), *gave_up) << "of " << frames << " frames" << first_bad;
  EXPECT_LE(*gave_up, 2u) << "frames given up on";
}

// A compositing manager that quits and one that starts mid-recording (the parameter: whether
// one runs at the start): after each change the mended part follows the window changing
// beneath it again within a frame or two, and is never frozen.
TEST_P(CaptureExclusion, ManagerThatQuitsOrStartsMidRecording) {
  BubbleOverChangingWindow scene(excluded_, display_);
  auto& session = scene.session;
  ASSERT_TRUE(session.ok()) << session.error();
  const StepCheck check{500, 400, 300, 400};
  // Frames out of step and frames seen in each phase: before the first change, between the
  // two, after the second. The frames that came while a manager started or quit count in the
  // phase after it.
  constexpr int kPhaseFrames = 45;
  int out_of_step[3] = {0, 0, 0}, frames[3] = {0, 0, 0};
  std::set<uint32_t> mended[3];
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      if (compositor_) {
        compositor_.reset();  // killed; returns once no manager owns the selection
      } else {
        auto c = Compositor::start();
        ASSERT_TRUE(c.ok()) << c.error();
        compositor_ = std::move(*c);
      }
    }
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (frames[p] < kPhaseFrames && std::chrono::steady_clock::now() < end) {
      auto r = session->frames.recv_for(1s);
      if (r.status != RecvStatus::Item) continue;
      ++frames[p];
      mended[p].insert(pixel(*r.item, 500, 400));
      out_of_step[p] += check.out_of_step(*r.item);
    }
  }
  session->stop();
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("phase " + std::to_string(p));
    EXPECT_EQ(frames[p], kPhaseFrames);
    EXPECT_GE(mended[p].size(), 12u);  // the mended part followed the changes
    EXPECT_LE(out_of_step[p], p == 0 ? 0 : 2) << "of " << frames[p] << " frames";
  }
}

INSTANTIATE_TEST_SUITE_P(X11, CaptureExclusion, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "WithCompositor" : "WithoutCompositor"; });

}  // namespace
}  // namespace brivel::testing
