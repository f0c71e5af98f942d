// The capture layer against the harness's real Xvfb + openbox, with windows of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "integration/x11/fixture_client.h"
#include "log/log.h"
#include "platform/x11/edid.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_monitors.h"
#include "recorder/capture/capture_session.h"
#include "recorder/capture/capture_source.h"
#include "support/temp_dir.h"
#include "util/named_thread.h"

namespace brivel::testing {
namespace {

using namespace std::chrono_literals;
using recorder::CaptureOptions;
using recorder::FrameMessage;
using brivel::RecvStatus;

// Runs the X11 capture backend against a live X server: each test that needs windows creates them
// through a fixture client, opens the listing or a capture session, and compares what comes back
// with known sizes, titles and solid colours. Requests to the server are asynchronous, so a test
// syncs, waits for the window manager to adopt its windows, or polls before it captures. Captured
// frames arrive through a session's queue, which the tests read with a time limit and which
// reports its end after stop(). The display and its root window are shared by the tests, so a
// change to the root is undone in the test that made it.
std::string win_id(xcb_window_t w) { return "window:" + std::to_string(w); }

// The BGRA pixel at (x, y) of a frame as 0xRRGGBB.
uint32_t pixel(const FrameMessage& f, uint32_t x, uint32_t y) {
  // Rows are row_pitch bytes apart, which need not equal width * 4, so the pitch has to come from
  // the frame. With a pitch of 256, pixel (2, 1) starts at byte 1 * 256 + 2 * 4 = 264. The size_t
  // casts keep the products out of 32-bit arithmetic. The caller must keep x and y inside the
  // frame, as nothing is checked here.
  const uint8_t* p = f.data.data() + size_t{y} * f.row_pitch + size_t{x} * 4;
  // Blue is stored first and red third. The fourth byte is ignored, so comparisons hold whatever
  // it contains.
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Takes one frame off the queue. A timeout and a closed queue both give nullopt, so a test that
// must tell them apart reads the status from recv_for itself.
std::optional<FrameMessage> next_frame(recorder::CaptureSession& s, std::chrono::milliseconds limit = 3s) {
  auto r = s.frames.recv_for(limit);
  if (r.status != RecvStatus::Item) return std::nullopt;
  return std::move(r.item);
}

// A failed enumeration is recorded as a test failure but still returns an empty list, so callers
// assert that the list is not empty before they index it.
std::vector<recorder::CaptureSource> sources() {
  x11::X11CaptureBackend backend;
  auto r = recorder::enumerate_capture_sources(backend);
  EXPECT_TRUE(r) << r.failure().message;
  return r ? std::move(r).value() : std::vector<recorder::CaptureSource>{};
}

// Compares the full id string, prefix included, so a display whose number equals the window's id
// cannot match.
bool listed(const std::vector<recorder::CaptureSource>& list, xcb_window_t w) {
  return std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.id == win_id(w); });
}

TEST(X11Capture, MonitorsOfTheHarnessDisplay) {
  x11::X11MonitorProvider provider;
  auto ms = provider.list_monitors();
  ASSERT_TRUE(ms) << ms.error();
  ASSERT_EQ(ms->size(), 1u);
  const auto& m = (*ms)[0];
  EXPECT_EQ(m.rect.x, 0);
  EXPECT_EQ(m.rect.width, 1920u);
  EXPECT_EQ(m.rect.height, 1080u);
  EXPECT_GT(m.work_area.width, 0u);
  EXPECT_LE(m.work_area.width, m.rect.width);
  // The id is stable across connections and is the one the listing uses.
  auto again = provider.list_monitors();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].id, m.id);
  // Displays come ahead of windows in the listing, so the single monitor is entry 0.
  auto list = sources();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].id, "display:" + std::to_string(m.id));
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ(list[0].title, "显示器 " + std::to_string(m.id));  // Xvfb has no EDID
  // With one monitor covering the whole screen the answer is the same wherever the pointer happens
  // to be.
  auto under = windows::monitor_under_cursor(provider);
  ASSERT_TRUE(under);
  EXPECT_EQ(under->id, m.id);
}

TEST(X11Capture, ScaleFollowsXftDpi) {
  FixtureClient fx;
  // RESOURCE_MANAGER sits on the root window and is visible to every client of the display. The
  // old value is kept so that it can be put back, or the property deleted if there was none.
  auto saved = fx.root_string("RESOURCE_MANAGER");
  fx.set_root_string("RESOURCE_MANAGER", "Xft.antialias:\t1\nXft.dpi:\t144\n");
  x11::X11MonitorProvider provider;
  auto ms = provider.list_monitors();
  if (saved) fx.set_root_string("RESOURCE_MANAGER", *saved);
  else xcb_delete_property(fx.connection(), xcb_setup_roots_iterator(xcb_get_setup(fx.connection())).data->root,
                           XCB_ATOM_RESOURCE_MANAGER);
  // The property is restored and flushed before the first assertion, because a failing ASSERT
  // returns from the test and would leave 144 dpi behind for later ones.
  fx.sync();
  ASSERT_TRUE(ms) << ms.error();
  // The scale is the dpi over the usual 96: 144 / 96 = 1.5.
  EXPECT_DOUBLE_EQ((*ms)[0].scale, 1.5);
  // A dpi of zero counts as no setting, like a missing key, so it can never produce a scale of 0.
  // The last case shows that a tab before the value and a carriage return after it are tolerated.
  EXPECT_EQ(x11::xft_dpi_from_resources("Xft.dpi: 0\n"), std::nullopt);
  EXPECT_EQ(x11::xft_dpi_from_resources("Xcursor.size: 24\n"), std::nullopt);
  EXPECT_EQ(x11::xft_dpi_from_resources("Xft.dpi:\t120\r\n"), 120.0);
}

TEST(X11Capture, ListingTableAndOrder) {
  FixtureClient fx;
  auto make = [&](std::optional<std::string> title, uint16_t w, uint16_t h) {
    FixtureWindowSpec s;
    s.title = std::move(title);
    s.width = w;
    s.height = h;
    return s;
  };
  auto lower = fx.create(make("下层窗口", 300, 200));
  // 96 is the smallest side that is still listed. The next two windows fall one pixel short in one
  // dimension each, which shows that both width and height are tested.
  auto exact = fx.create(make("正好 96", 96, 96));
  auto narrow = fx.create(make("窄 95", 95, 200));
  auto low = fx.create(make("矮 95", 200, 95));
  // A space, a tab and the ideographic space U+3000. Trimming ASCII blanks alone would leave the
  // last one and let this window into the list.
  auto blank = fx.create(make(" \t\u3000", 300, 200));
  auto untitled = fx.create(make(std::nullopt, 300, 200));
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so this title cannot be decoded even though its
  // start is readable.
  auto bad_utf8 = fx.create(make(std::string("bad \xff\xfe"), 300, 200));
  auto padded = fx.create(make("  两边留空  ", 300, 200));
  auto s_util = make("工具面板", 300, 200);
  s_util.type = "_NET_WM_WINDOW_TYPE_UTILITY";
  auto utility = fx.create(s_util);
  auto s_skip = make("不在任务栏", 300, 200);
  s_skip.skip_taskbar = true;
  auto skip = fx.create(s_skip);
  auto s_dialog = make("对话框", 300, 200);
  s_dialog.type = "_NET_WM_WINDOW_TYPE_DIALOG";
  auto dialog = fx.create(s_dialog);
  auto s_unmapped = make("未映射", 300, 200);
  s_unmapped.map = false;
  auto unmapped = fx.create(s_unmapped);
  auto s_or = make("覆盖重定向", 300, 200);
  s_or.override_redirect = true;
  auto override_redirect = fx.create(s_or);
  auto minimised = fx.create(make("最小化", 300, 200));
  auto upper = fx.create(make("上层窗口", 300, 200));
  // The unmapped and the override-redirect window are absent here because the window manager
  // adopts neither, and waiting for them would run into the time limit.
  ASSERT_TRUE(fx.wait_managed(
      {lower, exact, narrow, low, blank, untitled, bad_utf8, padded, utility, skip, dialog, minimised, upper}));
  fx.iconify(minimised);
  // Iconifying is a request to the window manager, which acts on it in its own time. Listing
  // before the window has stopped being viewable could still find it.
  ASSERT_TRUE(eventually([&] { return !fx.viewable(minimised); }));

  auto list = sources();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].kind, recorder::CaptureSourceKind::Display);
  struct Case { const char* name; xcb_window_t w; bool want; } cases[] = {
      {"plain", lower, true},          {"96x96", exact, true},          {"95 wide", narrow, false},
      {"95 high", low, false},         {"blank title", blank, false},   {"no title", untitled, false},
      {"invalid UTF-8", bad_utf8, false}, {"padded title", padded, true}, {"utility", utility, false},
      {"skip-taskbar", skip, false},   {"dialog", dialog, true},        {"unmapped", unmapped, false},
      {"override-redirect", override_redirect, false}, {"minimised", minimised, false}, {"upper", upper, true},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(list, c.w), c.want) << c.name;

  // A window that is not listed gets the position list.size(). The order check below therefore
  // relies on the table above having confirmed that both windows are present.
  auto pos = [&](xcb_window_t w) {
    return std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == win_id(w); }) - list.begin();
  };
  EXPECT_LT(pos(upper), pos(lower));  // top to bottom
  for (const auto& s : list)
    if (s.id == win_id(padded)) {
      // Blank titles are rejected, but a title that passes is handed on with its outer spaces
      // intact.
      EXPECT_EQ(s.title, "  两边留空  ");
    }
  for (const auto& s : list)
    if (s.id == win_id(exact)) {
      // The size is that of the client window itself, without the frame the window manager puts
      // around it.
      EXPECT_EQ(s.width, 96u);
      EXPECT_EQ(s.height, 96u);
      EXPECT_FALSE(s.primary);
    }
  // The listed ids are accepted by the capture session; the left-out ones are not.
  x11::X11CaptureBackend backend;
  // The utility window exists and is mapped, so the refusal comes from the listing rules and not
  // from an unknown id.
  auto bad = recorder::open_capture_session(backend, CaptureOptions{win_id(utility), std::nullopt, 30});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "无效的录制源: " + win_id(utility));
}

TEST(X11Capture, CoveredWindowGivesItsOwnColour) {
  FixtureClient fx;
  FixtureWindowSpec red;
  red.title = "红色";
  red.x = 300;
  red.y = 200;
  red.width = 320;
  red.height = 240;
  red.colour = 0xff0000;
  auto below = fx.create(red);
  ASSERT_TRUE(fx.wait_managed({below}));
  // Blue spans x 250 to 850 and y 150 to 650, which encloses red at 300 to 620 and 200 to 440 with
  // room for the frames. A capture that read the screen would see only blue there.
  FixtureWindowSpec blue = red;
  blue.title = "蓝色";
  blue.x = 250;
  blue.y = 150;
  blue.width = 600;
  blue.height = 500;
  blue.colour = 0x0000ff;
  auto above = fx.create(blue);
  ASSERT_TRUE(fx.wait_managed({above}));
  fx.raise(above);
  fx.sync();

  x11::X11CaptureBackend backend;
  auto s = recorder::open_capture_session(backend, CaptureOptions{win_id(below), std::nullopt, 30});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->first_frame_size, recorder::pack_size(320, 240));
  auto f = next_frame(*s);
  ASSERT_TRUE(f);
  // The centre and two opposite corners: a capture that was shifted, or that included the window's
  // frame, would miss red at a corner.
  EXPECT_EQ(pixel(*f, 160, 120), 0xff0000u);
  EXPECT_EQ(pixel(*f, 0, 0), 0xff0000u);
  EXPECT_EQ(pixel(*f, 319, 239), 0xff0000u);
  EXPECT_EQ(s->capture_rect.width, 320);

  // The same spot through a display capture shows the window on top.
  auto ms = backend.list_monitors();
  ASSERT_TRUE(ms);
  // The 64 x 32 crop at (400, 300) lies inside both windows, so its colour tells which of the two
  // was read. The monitor starts at x 0, hence the capture_rect.x of 400 below.
  auto d = recorder::open_capture_session(
      backend, CaptureOptions{"display:" + std::to_string((*ms)[0].id), recorder::CropRect{400, 300, 64, 32}, 30});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->first_frame_size, recorder::pack_size(64, 32));
  EXPECT_EQ(d->capture_rect.x, 400);
  auto df = next_frame(*d);
  ASSERT_TRUE(df);
  // 64 pixels of 4 bytes, with no padding at the end of the row.
  EXPECT_EQ(df->row_pitch, 256u);
  EXPECT_EQ(pixel(*df, 10, 10), 0x0000ffu);
  s->stop();
  d->stop();
}

TEST(X11Capture, DestroyedWindowEndsTheCapture) {
  std::vector<std::string> lines;
  log::set_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  FixtureClient fx;
  FixtureWindowSpec spec;
  spec.title = "即将关闭";
  spec.colour = 0x00ff00;
  auto w = fx.create(spec);
  ASSERT_TRUE(fx.wait_managed({w}));
  x11::X11CaptureBackend backend;
  auto s = recorder::open_capture_session(backend, CaptureOptions{win_id(w), std::nullopt, 30});
  ASSERT_TRUE(s) << s.error();
  // One frame must have arrived before the window is destroyed; otherwise the silence checked
  // below could also come from a capture that never delivered.
  ASSERT_TRUE(next_frame(*s));
  fx.destroy(w);
  fx.sync();
  // After the window is gone no further frames come: drain what was queued, then silence.
  std::this_thread::sleep_for(300ms);
  while (s->frames.try_recv().status == RecvStatus::Item) {
  }
  // Timeout rather than Closed: losing the window stops the frames but leaves the queue open until
  // stop() is called.
  EXPECT_EQ(s->frames.recv_for(500ms).status, RecvStatus::Timeout);
  auto t0 = std::chrono::steady_clock::now();
  s->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The sink stays in place until stop() has returned, so that an error logged while stopping
  // would be among the lines searched next.
  log::set_sink_for_tests(nullptr);
  for (const auto& l : lines) EXPECT_EQ(l.find("停止屏幕捕获失败"), std::string::npos) << l;
  // After the stop the frame queue reports its end.
  EXPECT_EQ(s->frames.recv_for(1s).status, RecvStatus::Closed);
}

TEST(X11Capture, ResizedWindowKeepsItsFirstSizeAndIsReadAfresh) {
  FixtureClient fx;
  FixtureWindowSpec spec;
  spec.title = "会变大小";
  spec.x = 500;
  spec.y = 400;
  spec.width = 200;
  spec.height = 150;
  spec.colour = 0xff0000;
  auto w = fx.create(spec);
  ASSERT_TRUE(fx.wait_managed({w}));
  x11::X11CaptureBackend backend;
  auto s = recorder::open_capture_session(backend, CaptureOptions{win_id(w), std::nullopt, 30});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->first_frame_size, recorder::pack_size(200, 150));

  // Another size: its frames are dropped.
  fx.move_resize(w, 500, 400, 320, 240);
  fx.sync();
  // Leaves time for the capture to notice the resize. Frames queued before it still have the old
  // size and are drained, so that only frames produced afterwards could break the silence.
  std::this_thread::sleep_for(300ms);
  while (s->frames.try_recv().status == RecvStatus::Item) {
  }
  EXPECT_EQ(s->frames.recv_for(300ms).status, RecvStatus::Timeout);

  // Back to the first size with a new colour: the window's pixmap is named again, so the
  // frames show the new content rather than the pixmap from before the resize.
  uint32_t green = 0x00ff00;
  // Changing the background pixel does not repaint what is already drawn. It is set before the
  // resize so that areas the server fills then are green, and the clear afterwards repaints the
  // whole window, since a width and height of 0 reach to its far edges.
  xcb_change_window_attributes(fx.connection(), w, XCB_CW_BACK_PIXEL, &green);
  fx.move_resize(w, 500, 400, 200, 150);
  xcb_clear_area(fx.connection(), 0, w, 0, 0, 0, 0);
  fx.sync();
  // The first frames after the resize may predate the repaint, so frames are read until a green
  // one comes. The status is tested first because a timeout carries no item, and the size before
  // the pixel so that (100, 75) is known to be inside.
  bool saw_green = eventually([&] {
    auto f = s->frames.recv_for(200ms);
    return f.status == RecvStatus::Item && f.item->size == recorder::pack_size(200, 150) &&
           pixel(*f.item, 100, 75) == 0x00ff00u;
  });
  EXPECT_TRUE(saw_green);
  s->stop();
}

TEST(X11Capture, DisplayFirstFrameQuicklyAndPaced) {
  FixtureClient fx;
  FixtureWindowSpec green;
  // Without the window manager the window stays exactly at (1700, 900) and gets no frame, so
  // (1750, 950) is its centre.
  green.override_redirect = true;
  green.x = 1700;
  green.y = 900;
  green.width = 100;
  green.height = 100;
  green.colour = 0x00ff00;
  fx.create(green);
  fx.sync();
  std::this_thread::sleep_for(100ms);
  x11::X11CaptureBackend backend;
  auto ms = backend.list_monitors();
  ASSERT_TRUE(ms);
  auto t0 = std::chrono::steady_clock::now();
  auto s = recorder::open_capture_session(backend, CaptureOptions{"display:" + std::to_string((*ms)[0].id), std::nullopt, 10});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(s) << s.error();
  EXPECT_LT(took, 5s);  // within the opener's own limit (the benchmark measures the speed)
  EXPECT_EQ(s->first_frame_size, recorder::pack_size(1920, 1080));
  EXPECT_DOUBLE_EQ(s->scale_factor, (*ms)[0].scale);
  auto f = next_frame(*s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->row_pitch, 1920u * 4);
  EXPECT_EQ(pixel(*f, 1750, 950), 0x00ff00u);
  // Frames keep coming, never more than the frame rate allows (10 a second, +1 at the edges).
  // At least a second, and on a starved machine until one more frame came (at most 20 s).
  int n = 0;
  auto start = std::chrono::steady_clock::now();
  // The count starts after the first frame was taken, so n == 0 means that no second one has come
  // yet.
  while (std::chrono::steady_clock::now() - start < 1s || (n == 0 && std::chrono::steady_clock::now() - start < 20s))
    if (s->frames.recv_for(100ms).status == RecvStatus::Item) ++n;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(n, 1);
  // The limit follows the time really spent, as the loop may run well past a second. After 1.05 s
  // it is 10 + 2 = 12 frames.
  EXPECT_LE(n, static_cast<int>(seconds * 10) + 2);
  s->stop();
}

// A set-up that throws (here the frame handler's factory) fails the start with why, at once.
TEST(X11Capture, SetupThatThrowsFailsTheStart) {
  x11::X11CaptureBackend backend;
  auto ms = backend.list_monitors();
  ASSERT_TRUE(ms);
  recorder::CaptureTarget target{recorder::CaptureTarget::Kind::Display, (*ms)[0].id, (*ms)[0].rect};
  // Calls the backend directly, since open_capture_session takes no factory from its caller. The
  // exception has to come back as an error result whose text ends with what(), rather than escape
  // into the test.
  auto started = backend.start_capture(target, 30, []() -> std::unique_ptr<recorder::FrameConsumer> {
    throw std::runtime_error("处理器无法创建");
  });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), std::string(kThreadEndedAbnormally) + ": 处理器无法创建");
}

TEST(X11Capture, NoDisplayIsUnsupported) {
  // Must precede the calls on the backend, as they look for the display. Constructing the backend
  // without one is allowed; the failure shows only when it is used.
  ScopedEnv no_display("DISPLAY", nullptr);
  x11::X11CaptureBackend backend;
  auto list = recorder::list_capture_sources(backend);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "当前系统不支持此操作: 此系统不支持屏幕捕获（无法连接 X 显示服务器，或它的像素格式不是 32 位 BGRX）");
  // The missing display is reported ahead of any complaint about the id, with the same text as for
  // the listing.
  auto s = recorder::open_capture_session(backend, CaptureOptions{"display:1", std::nullopt, 30});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "当前系统不支持此操作: 此系统不支持屏幕捕获（无法连接 X 显示服务器，或它的像素格式不是 32 位 BGRX）");
}

TEST(X11Capture, EdidNameTable) {
  // Only the header and, later, one descriptor are filled in. The checksum byte stays 0 and does
  // not match the sum, so the name read below also shows that a valid checksum is not required.
  std::vector<uint8_t> edid(128, 0);
  const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
  std::copy(header, header + 8, edid.begin());
  EXPECT_EQ(x11::edid_monitor_name(edid), std::nullopt);  // no name descriptor
  auto with_name = edid;
  const uint8_t desc[18] = {0, 0, 0, 0xFC, 0, 'D', 'E', 'L', 'L', ' ', 'U', '2', '7', '\n', ' ', ' ', ' ', ' '};
  // Offset 72 is the second of the four 18-byte descriptors, which start at 54, so the search has
  // to go past an empty first one. The name ends at the newline and the padding after it is
  // dropped.
  std::copy(desc, desc + 18, with_name.begin() + 72);
  EXPECT_EQ(x11::edid_monitor_name(with_name), "DELL U27");
  auto bad_header = with_name;
  bad_header[1] = 0;
  EXPECT_EQ(x11::edid_monitor_name(bad_header), std::nullopt);
  // The first 100 bytes still hold the whole descriptor, bytes 72 to 89, so it is the short length
  // alone that leads to nullopt.
  EXPECT_EQ(x11::edid_monitor_name(std::vector<uint8_t>(with_name.begin(), with_name.begin() + 100)), std::nullopt);
}

}  // namespace
}  // namespace brivel::testing
