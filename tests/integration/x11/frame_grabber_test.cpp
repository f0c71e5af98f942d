// Frame buffers that the harness's X server fills in place (MIT-SHM segments of their own),
// and what happens to those segments when the buffers die.
#include "platform/x11/frame_grabber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "integration/x11/fixture_client.h"
#include "platform/x11/xcb_connection.h"

namespace brivel::testing {
namespace {

using recorder::FrameRegion;
using recorder::PixelBuffer;

// Shared segments this process created that still exist (/proc/sysvipc/shm, column cpid).
size_t own_segments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // header
  size_t n = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    row >> key >> id >> perms >> size >> cpid;
    n += cpid == getpid();
  }
  return n;
}

uint32_t pixel(const PixelBuffer& b, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = b.data() + (size_t{y} * width + x) * 4;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

xcb_window_t coloured_window(FixtureClient& fx, uint32_t colour) {
  FixtureWindowSpec spec;
  spec.override_redirect = true;
  spec.x = 40;
  spec.y = 30;
  spec.width = 64;
  spec.height = 48;
  spec.colour = colour;
  auto w = fx.create(spec);
  fx.sync();
  return w;
}

TEST(X11FrameGrabber, OwnBuffersAreFilledInPlaceAndOthersThroughTheStagingSegment) {
  FixtureClient fx;
  coloured_window(fx, 0x30c060);
  auto a = x11::XcbConnection::open();
  auto b = x11::XcbConnection::open();
  ASSERT_TRUE(a && b);
  x11::FrameGrabber mine(*a), other(*b);
  ASSERT_TRUE(mine.using_shm());
  const FrameRegion r{40, 30, 64, 48};
  const size_t n = size_t{r.width} * r.height * 4;

  const size_t before = own_segments();
  PixelBuffer own = mine.allocate(n);
  PixelBuffer foreign = other.allocate(n);  // its segment id means nothing on `a`
  PixelBuffer heap(n);
  ASSERT_EQ(own_segments(), before + 2);
  auto reads_colour = [&](PixelBuffer& buf) {
    return eventually([&] {
      std::fill(buf.data(), buf.data() + n, uint8_t{0});
      if (!mine.read_into(a->root(), 0, 0, r, buf)) return false;
      return pixel(buf, r.width, 0, 0) == 0x30c060 && pixel(buf, r.width, 63, 47) == 0x30c060;
    });
  };
  // In place: reading into its own segment makes no staging segment.
  EXPECT_TRUE(reads_colour(own));
  EXPECT_EQ(own_segments(), before + 2);
  // The others are copied out of one staging segment, made once.
  EXPECT_TRUE(reads_colour(foreign));
  EXPECT_TRUE(reads_colour(heap));
  EXPECT_EQ(own_segments(), before + 3);

  PixelBuffer small(n - 4);
  EXPECT_FALSE(mine.read_into(a->root(), 0, 0, r, small));
}

TEST(X11FrameGrabber, SegmentsGoWithTheirBuffersAlsoAfterTheConnection) {
  const size_t before = own_segments();
  auto opened = x11::XcbConnection::open();
  ASSERT_TRUE(opened);
  std::optional<x11::XcbConnection> c(std::move(*opened));
  auto grabber = std::make_unique<x11::FrameGrabber>(*c);
  ASSERT_TRUE(grabber->using_shm());
  std::vector<PixelBuffer> buffers;
  for (int i = 0; i < 3; ++i) buffers.push_back(grabber->allocate(1920 * 1080 * 4));
  EXPECT_EQ(own_segments(), before + 3);

  // Dropped while the connection is open (a buffer the pool did not keep): detached on it.
  buffers.pop_back();
  std::free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));
  EXPECT_TRUE(eventually([&] { return own_segments() == before + 2; }));

  // The grabber and its connection go first (the capture thread ended); the encoder still
  // holds frames, which stay readable and writable and free their segments when they die.
  grabber.reset();
  c.reset();
  for (auto& b : buffers) b.data()[b.size() - 1] = 1;
  buffers.clear();
  EXPECT_TRUE(eventually([&] { return own_segments() == before; }));
}

}  // namespace
}  // namespace brivel::testing
