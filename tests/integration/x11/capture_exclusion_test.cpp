// Excluded windows kept out of display and area captures, against the harness's real Xvfb +
// openbox, without and with a compositing manager (xcompmgr): the frames show, where an
// excluded window lies, what lies beneath it, wherever it is moved.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <thread>

#include "integration/windows/compositor.h"
#include "integration/x11/argb_window.h"
#include "integration/x11/fixture_client.h"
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

INSTANTIATE_TEST_SUITE_P(X11, CaptureExclusion, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "WithCompositor" : "WithoutCompositor"; });

}  // namespace
}  // namespace brivel::testing
