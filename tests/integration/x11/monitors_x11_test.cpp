// Monitors beyond the harness's single screen: a RandR monitor added and removed on the
// harness's Xvfb, and two Xinerama heads in a Xephyr nested in it (RandR shows one there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "integration/x11/fixture_client.h"
#include "integration/x11/nested_display.h"
#include "log/log.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_monitors.h"
#include "proc/process.h"
#include "recorder/capture/capture_session.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

using namespace std::chrono_literals;
using recorder::CaptureOptions;

uint32_t pixel(const recorder::FrameMessage& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.data.data() + size_t{y} * f.row_pitch + size_t{x} * 4;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

int run(const std::vector<std::string>& args) {
  auto r = proc::run_to_completion(args[0], std::vector<std::string>(args.begin() + 1, args.end()), 10s);
  return r ? r->code : -1;
}

const windows::MonitorInfo* by_width(const std::vector<windows::MonitorInfo>& ms, uint32_t w) {
  auto it = std::find_if(ms.begin(), ms.end(), [&](const auto& m) { return m.rect.width == w; });
  return it == ms.end() ? nullptr : &*it;
}

TEST(X11Monitors, AddedRandrMonitorIsListedAndItsRemovalEndsTheCapture) {
  struct Remove {
    ~Remove() { run({"xrandr", "--delmonitor", "side"}); }
  } remove_at_end;
  ASSERT_EQ(run({"xrandr", "--setmonitor", "side", "960/254x540/143+960+540", "none"}), 0);
  x11::X11CaptureBackend backend;
  auto ms = backend.list_monitors();
  ASSERT_TRUE(ms) << ms.error();
  ASSERT_EQ(ms->size(), 2u);
  const auto* side = by_width(*ms, 960);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->rect.x, 960);
  EXPECT_EQ(side->rect.y, 540);
  EXPECT_NE(side->id, by_width(*ms, 1920)->id);

  std::vector<std::string> lines;
  log::set_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  auto s = recorder::open_capture_session(backend, CaptureOptions{"display:" + std::to_string(side->id), std::nullopt, 30});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->first_frame_size, recorder::pack_size(960, 540));
  EXPECT_EQ(s->capture_rect.x, 960);

  ASSERT_EQ(run({"xrandr", "--delmonitor", "side"}), 0);
  std::this_thread::sleep_for(800ms);  // the capture looks at the monitors twice a second
  while (s->frames.try_recv().status == RecvStatus::Item) {
  }
  EXPECT_EQ(s->frames.recv_for(500ms).status, RecvStatus::Timeout);  // the capture ended by itself
  s->stop();
  log::set_sink_for_tests(nullptr);
  for (const auto& l : lines) EXPECT_EQ(l.find("停止屏幕捕获失败"), std::string::npos) << l;

  // The id of a monitor that is gone is refused.
  auto again = recorder::open_capture_session(backend, CaptureOptions{"display:" + std::to_string(side->id), std::nullopt, 30});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.failure().kind, ErrorKind::InvalidSource);
}

// A Xephyr with two heads, nested in the harness's display; stopped with the test.
class TwoHeads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto nested = NestedDisplay::start({"1920x1080+0+0", "1280x1024+1920+0"});
    ASSERT_TRUE(nested) << nested.error();
    nested_ = std::move(*nested);
    display_ = std::make_unique<ScopedEnv>("DISPLAY", nested_->name().c_str());
    fixture_ = std::make_unique<FixtureClient>();  // keeps a client connected for the whole test
  }
  void TearDown() override {
    fixture_.reset();
    display_.reset();
    nested_.reset();
  }
  std::unique_ptr<NestedDisplay> nested_;
  std::unique_ptr<ScopedEnv> display_;
  std::unique_ptr<FixtureClient> fixture_;
};

TEST_F(TwoHeads, XineramaHeadsAreTheMonitors) {
  x11::X11CaptureBackend backend;
  auto ms = backend.list_monitors();
  ASSERT_TRUE(ms) << ms.error();
  ASSERT_EQ(ms->size(), 2u);
  EXPECT_EQ((*ms)[0].id, 1);
  EXPECT_EQ((*ms)[1].id, 2);
  EXPECT_EQ((*ms)[1].rect.x, 1920);
  EXPECT_EQ((*ms)[1].rect.width, 1280u);
  EXPECT_EQ((*ms)[1].rect.height, 1024u);
  EXPECT_EQ((*ms)[1].work_area.width, 1280u);  // no panels: the whole head

  auto list = recorder::enumerate_capture_sources(backend);
  ASSERT_TRUE(list) << list.failure().message;
  ASSERT_GE(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "display:1");
  EXPECT_TRUE((*list)[0].primary);
  EXPECT_EQ((*list)[1].id, "display:2");
  EXPECT_EQ((*list)[1].title, "显示器 2");
  EXPECT_FALSE((*list)[1].primary);

  // The pointer on the second head: the monitor under the cursor follows it.
  auto* c = fixture_->connection();
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 2500, 500);
  fixture_->sync();
  auto under = windows::monitor_under_cursor(backend);
  ASSERT_TRUE(under);
  EXPECT_EQ(under->id, 2);

  // The second head captured with a crop: a window of a known colour there.
  FixtureWindowSpec spec;
  spec.override_redirect = true;
  spec.x = 2000;
  spec.y = 100;
  spec.width = 200;
  spec.height = 200;
  spec.colour = 0xffff00;
  fixture_->create(spec);
  fixture_->sync();
  std::this_thread::sleep_for(100ms);
  auto s = recorder::open_capture_session(backend, CaptureOptions{"display:2", recorder::CropRect{50, 50, 100, 100}, 30});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->capture_rect.x, 1970);
  EXPECT_EQ(s->capture_rect.y, 50);
  EXPECT_EQ(s->first_frame_size, recorder::pack_size(100, 100));
  auto f = s->frames.recv_for(3s);
  ASSERT_EQ(f.status, RecvStatus::Item);
  EXPECT_EQ(pixel(*f.item, 60, 60), 0xffff00u);   // (2030, 110) lies in the window
  EXPECT_NE(pixel(*f.item, 10, 10), 0xffff00u);   // (1980, 60) does not
  s->stop();
}

}  // namespace
}  // namespace brivel::testing
