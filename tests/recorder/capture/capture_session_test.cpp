/*
 * Opens capture sessions on a fake backend and checks the whole path: an id is parsed, matched to
 * a display or window, turned into a capture rectangle and started, and the session is ready once
 * a first frame has arrived. Each test sets the fields of its own backend before opening.
 * Afterwards it compares the returned session with what the backend recorded in last_target and
 * last_fps. The shared alive counter shows whether a capture is still running after a stop, a
 * failure or a dropped session. Failures are checked by their full message text.
 */
#include "recorder/capture/capture_session.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "recorder/support/fake_capture_backend.h"

namespace brivel::recorder {
namespace {

using namespace std::chrono_literals;
using testing::FakeCaptureBackend;
using testing::monitor;

// Display 9 starts at x 2560 and has scale 1.5, so a result that mixes up the displays or forgets
// the offset shows in the numbers. Window 4242 at (2600, 100) lies wholly on display 9.
FakeCaptureBackend two_monitor_backend() {
  FakeCaptureBackend b;
  b.monitors = std::vector<windows::MonitorInfo>{monitor(5, 0, 0, 1920, 1080), monitor(9, 2560, 0, 2560, 1440, 1.5)};
  WindowCandidate w;
  w.id = 4242;
  w.visible = true;
  w.geometry_ok = true;
  w.title = "编辑器";
  w.outer = PhysicalRect{2600, 100, 800, 600};
  // Copied from the good window, so only its id and the tool flag differ: when 77 is refused, the
  // flag is the reason.
  WindowCandidate tool = w;
  tool.id = 77;
  tool.tool = true;
  b.windows_list = std::vector<WindowCandidate>{w, tool};
  return b;
}

TEST(RecorderCaptureSession, SourceIdTable) {
  // One sign is allowed before the digits, and at least one digit must follow. The largest int64
  // value is accepted, and one more is refused rather than wrapped. In rows with ok false, kind
  // and handle are fillers that are never compared.
  struct Case { const char* id; bool ok; CaptureSourceKind kind; int64_t handle; } cases[] = {
      {"display:5", true, CaptureSourceKind::Display, 5},
      {"display:+5", true, CaptureSourceKind::Display, 5},
      {"window:-3", true, CaptureSourceKind::Window, -3},
      {"window:9223372036854775807", true, CaptureSourceKind::Window, INT64_MAX},
      {"display:", false, {}, 0},
      {"display:+", false, {}, 0},
      {"display:-", false, {}, 0},
      {"display:+-5", false, {}, 0},
      {"display:++5", false, {}, 0},
      {"display:5a", false, {}, 0},
      {"display: 5", false, {}, 0},
      {"Display:5", false, {}, 0},
      {"screen:5", false, {}, 0},
      {"display5", false, {}, 0},
      {"window:9223372036854775808", false, {}, 0},
      {"display:5:6", false, {}, 0},
  };
  for (const auto& c : cases) {
    auto p = parse_source_id(c.id);
    ASSERT_EQ(p.has_value(), c.ok) << c.id;
    if (p) {
      EXPECT_EQ(p->kind, c.kind) << c.id;
      EXPECT_EQ(p->handle, c.handle) << c.id;
    }
  }
}

TEST(RecorderCaptureSession, InvalidIdsEndWithTheIdAsReceived) {
  auto b = two_monitor_backend();
  // Malformed ids and well-formed ids that match no source end in the same error: display 6 and
  // window 1 do not exist, and window 77 exists but is a tool window.
  for (const char* id : {"display:6", "display:", "display:5x", "DISPLAY:5", "monitor:5", "window:77", "window:1"}) {
    auto r = open_capture_session(b, CaptureOptions{id, std::nullopt, 30});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.failure().kind, ErrorKind::InvalidSource) << id;
    EXPECT_EQ(r.error(), std::string("无效的录制源: ") + id);
  }
  EXPECT_FALSE(b.last_target.has_value());  // nothing was started
}

TEST(RecorderCaptureSession, FpsClamp) {
  EXPECT_EQ(clamp_capture_fps(0), 1u);
  EXPECT_EQ(clamp_capture_fps(200), 120u);
  EXPECT_EQ(clamp_capture_fps(120), 120u);
  EXPECT_EQ(clamp_capture_fps(30), 30u);
  auto b = two_monitor_backend();
  // The clamped rate has to reach both the session and the backend. If only one of them got it,
  // the session would report a pace the capture does not keep.
  for (auto [req, want] : {std::pair{0u, 1u}, std::pair{200u, 120u}}) {
    auto r = open_capture_session(b, CaptureOptions{"display:5", std::nullopt, req});
    ASSERT_TRUE(r) << r.failure().message;
    EXPECT_EQ(r->fps, want);
    EXPECT_EQ(b.last_fps, want);
  }
}

TEST(RecorderCaptureSession, CropPlacementTable) {
  // The crop is relative to its monitor and the result is in desktop coordinates: 2560 + 100 gives
  // 2660. The origin is held at least 4 px before the far edge, so 1919 becomes 1920 - 4 = 1916
  // and the width of 500 is cut to the 4 px left. A size below 2 grows to 2.
  struct Case { PhysicalRect mon; CropRect crop; double x, y, w, h; } cases[] = {
      {{2560, 0, 2560, 1440}, {100, 50, 800, 600}, 2660, 50, 800, 600},
      {{0, 0, 1920, 1080}, {1919, 1079, 500, 500}, 1916, 1076, 4, 4},
      {{0, 0, 1920, 1080}, {0, 0, 1, 1}, 0, 0, 2, 2},
      {{-1280, -200, 1280, 1024}, {10, 20, 30, 40}, -1270, -180, 30, 40},
      {{0, 0, 2, 2}, {0, 0, 10, 10}, 0, 0, 4, 4},  // a display below 4 px counts as 4
  };
  for (const auto& c : cases) {
    auto r = place_crop(c.mon, c.crop);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
  }
}

TEST(RecorderCaptureSession, DisplayWithCropOpensWithScaleAndFirstFrame) {
  auto b = two_monitor_backend();
  // The frames must be as large as the display, or the 800x600 crop would not fit inside them.
  b.frame_w = 2560;
  b.frame_h = 1440;
  auto r = open_capture_session(b, CaptureOptions{"display:9", CropRect{100, 50, 800, 600}, 30});
  ASSERT_TRUE(r) << r.failure().message;
  EXPECT_EQ(r->capture_rect.x, 2660);
  EXPECT_EQ(r->capture_rect.y, 50);
  EXPECT_EQ(r->capture_rect.width, 800);
  EXPECT_EQ(r->scale_factor, 1.5);
  EXPECT_EQ(r->first_frame_size, pack_size(800, 600));
  ASSERT_TRUE(b.last_target);
  // The backend is asked for the whole display, hence 2560 and not 2660: the crop is cut out of
  // each frame later.
  EXPECT_EQ(b.last_target->rect.x, 2560);
  auto f = r->frames.recv_for(2s);
  ASSERT_EQ(f.status, RecvStatus::Item);
  // Rows are packed without padding: 800 pixels of 4 bytes make 3200.
  EXPECT_EQ(f.item->row_pitch, 3200u);
  // A written frame's buffer goes back to the handler's pool for the next frames.
  ASSERT_TRUE(r->buffer_pool);
  recycle_frame_buffer(*r->buffer_pool, std::move(f.item->data));
  // The capture is still running and may already have taken the buffer again, so both 0 and 1 are
  // right.
  EXPECT_LE(r->buffer_pool->pooled(), 1u);
  r->stop();
  EXPECT_EQ(b.alive->load(), 0);
  // The stop released the handler: the queue reports its end after what is left.
  for (;;) {
    // Frames queued before the stop still come out first. A timeout would also leave the loop, but
    // it fails the check, because the queue must be closed and not merely empty.
    auto rest = r->frames.recv_for(1s);
    if (rest.status != RecvStatus::Item) {
      EXPECT_EQ(rest.status, RecvStatus::Closed);
      break;
    }
  }
}

TEST(RecorderCaptureSession, WindowSourceIgnoresTheCrop) {
  auto b = two_monitor_backend();
  // Had the crop been applied, x would be 2601 and the width 10.
  auto r = open_capture_session(b, CaptureOptions{"window:4242", CropRect{1, 1, 10, 10}, 30});
  ASSERT_TRUE(r) << r.failure().message;
  EXPECT_EQ(r->capture_rect.x, 2600);
  EXPECT_EQ(r->capture_rect.width, 800);
  EXPECT_EQ(r->scale_factor, 1.5);  // the monitor it lies on
  // The size comes from the delivered frame, 64x48 by default in the fake, and not from the
  // 800x600 window rectangle.
  EXPECT_EQ(r->first_frame_size, pack_size(64, 48));
}

TEST(RecorderCaptureSession, UnsupportedAndStartFailure) {
  auto b = two_monitor_backend();
  b.supported = false;
  auto r = open_capture_session(b, CaptureOptions{"display:5", std::nullopt, 30});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "当前系统不支持此操作: 此系统不支持屏幕捕获（无法连接 X 显示服务器，或它的像素格式不是 32 位 BGRX）");
  b.supported = true;
  // The backend's own text is expected unchanged behind the session's prefix.
  b.start_error = "无法连接显示服务器";
  r = open_capture_session(b, CaptureOptions{"display:5", std::nullopt, 30});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "启动屏幕捕获失败: 无法连接显示服务器");
}

TEST(RecorderCaptureSession, NoFirstFrameInTimeStopsTheCapture) {
  auto b = two_monitor_backend();
  b.frames = 0;  // the capture thread ends before its first frame: the opener gives up at once
  auto t0 = MonoClock::now();
  auto r = open_capture_session(b, CaptureOptions{"display:5", std::nullopt, 30, 30000ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().message, "捕获会话没有产生任何画面");
  // Half the limit leaves a slow machine plenty of time, yet still tells giving up early from
  // waiting the limit out.
  EXPECT_LT(MonoClock::now() - t0, 15s);  // well before the limit
  EXPECT_EQ(b.alive->load(), 0);
}

// A capture that runs but never hands over a frame: the opener waits its limit, then stops
// the thread instead of leaving it running.
TEST(RecorderCaptureSession, SilentCaptureTimesOutAndIsStopped) {
  auto b = two_monitor_backend();
  b.frame_w = 0;  // zero-sized frames are never delivered
  b.frame_h = 0;
  auto t0 = MonoClock::now();
  auto r = open_capture_session(b, CaptureOptions{"display:5", std::nullopt, 30, 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().message, "捕获会话没有产生任何画面");
  // The message is the same as for a capture that ended early. Only the elapsed time shows that
  // the opener really waited.
  EXPECT_GE(MonoClock::now() - t0, 300ms);
  EXPECT_EQ(b.alive->load(), 0);  // not left running
}

TEST(RecorderCaptureSession, StopAfterTheThreadEndedLogsItsError) {
  std::vector<std::string> lines;
  log::set_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  {
    // The session is destroyed inside this block while the sink still listens, so an error logged
    // again by its destruction would be counted too.
    auto b = two_monitor_backend();
    b.frames = 2;
    b.end_error = "窗口已关闭";
    auto r = open_capture_session(b, CaptureOptions{"display:5", std::nullopt, 30});
    ASSERT_TRUE(r) << r.failure().message;
    // Gives the capture time to deliver its two frames and end by itself, so that stop() finds a
    // finished thread and its error.
    std::this_thread::sleep_for(100ms);
    r->stop();
    r->stop();  // once only
    EXPECT_EQ(b.alive->load(), 0);
  }
  log::set_sink_for_tests(nullptr);
  size_t n = 0;
  for (const auto& l : lines) n += l.find("停止屏幕捕获失败: 窗口已关闭") != std::string::npos;
  // Two stops and the destruction together may report the error just once.
  EXPECT_EQ(n, 1u);
}

TEST(RecorderCaptureSession, DroppedSessionStillStopsItsCapture) {
  auto b = two_monitor_backend();
  {
    auto r = open_capture_session(b, CaptureOptions{"display:5", std::nullopt, 30});
    ASSERT_TRUE(r);
    EXPECT_EQ(b.alive->load(), 1);
  }
  // Read right after the scope ends: the session's destruction has to wait until the capture is
  // gone, not merely ask it to stop.
  EXPECT_EQ(b.alive->load(), 0);
}

}  // namespace
}  // namespace brivel::recorder
