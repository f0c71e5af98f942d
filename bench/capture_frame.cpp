// Grab + frame-handler cost per frame at 1280x720, 1920x1080 and 3840x2160 against the 60 fps
// budget (16.7 ms). Starts a private 3840x2160 Xvfb of its own; prints figures, never fails
// on time. Run: build/bench/bench_capture_frame
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/frame_grabber.h"
#include "platform/x11/xcb_connection.h"
#include "proc/process.h"
#include "recorder/capture/frame_handler.h"
#include "support/private_xvfb.h"

using namespace brivel;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double mean = 0, p50 = 0, p95 = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  s.p50 = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  return s;
}

void print(const char* what, uint32_t w, uint32_t h, const Stats& s) {
  std::printf("%-34s %4ux%-4u  mean %6.2f ms  p50 %6.2f ms  p95 %6.2f ms  (%5.1f%% of 16.7 ms)\n", what, w, h, s.mean,
              s.p50, s.p95, s.mean / (1000.0 / 60.0) * 100.0);
}

// The grab alone, into one reused buffer: a heap buffer (through the staging segment, or
// GetImage), or with `in_place` a segment of its own that the server fills directly.
Stats bench_grab(const x11::XcbConnection& c, bool shm, uint32_t w, uint32_t h, int frames, bool in_place = false) {
  x11::FrameGrabber g(c, shm);
  recorder::PixelBuffer out = in_place ? g.allocate(size_t{w} * h * 4) : recorder::PixelBuffer(size_t{w} * h * 4);
  std::vector<double> ms;
  for (int i = 0; i < frames + 5; ++i) {
    auto t0 = Clock::now();
    auto r = g.read_into(c.root(), 0, 0, recorder::FrameRegion{0, 0, w, h}, out);
    auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "grab failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return stats(ms);
}

// The frame handler over real grabs (crop to the size, or the whole 4K screen), with a
// consumer that takes every frame as the encoder thread would (its buffers are freed there).
Stats bench_handler(const x11::XcbConnection& c, uint32_t w, uint32_t h, int frames, uint64_t* dropped_out,
                    bool consumer_recycles) {
  auto q = make_bounded_queue<recorder::FrameMessage>(8);
  auto first = make_bounded_queue<recorder::FirstFrameInfo>(1);
  recorder::CaptureHandlerFlags f;
  f.frame_tx = std::move(q.sender);
  f.first_frame_tx = std::move(first.sender);
  f.dropped_frames = std::make_shared<std::atomic<uint64_t>>(0);
  f.buffer_pool = std::make_shared<recorder::BufferPool>();
  if (w != 3840 || h != 2160) f.crop = recorder::CropRect{0, 0, w, h};
  f.fps = 120;
  auto dropped = f.dropped_frames;
  auto pool = f.buffer_pool;
  recorder::FrameHandler handler(std::move(f));
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done) {
      auto got = q.receiver.recv_for(std::chrono::milliseconds(10));
      if (got.status == RecvStatus::Item && consumer_recycles) recorder::recycle_frame_buffer(*pool, std::move(got.item->data));
    }
  });
  x11::FrameGrabber g(c, true);
  const auto start = handler.created().time_since_epoch();
  std::vector<double> ms;
  for (int i = 0; i < frames + 5; ++i) {
    // Capture times one 120 fps slot apart, so the pacing takes every frame.
    auto t = start + std::chrono::nanoseconds(int64_t{i} * 8'333'334);
    x11::X11Frame frame(g, c.root(), 0, 0, 3840, 2160, t);
    auto t0 = Clock::now();
    auto r = handler.handle(frame);
    auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "handler failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  done = true;
  consumer.join();
  *dropped_out = dropped->load();
  return stats(ms);
}

}  // namespace

int main() {
  auto xvfb = bench::start_private_xvfb("3840x2160x24");
  if (!xvfb) return 1;
  const std::string display = std::getenv("DISPLAY");
  {
    auto c = x11::XcbConnection::open();
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().c_str());
      return 1;
    }
    const int frames = 120;
    std::printf("Xvfb %s 3840x2160x24, %d frames per row (after 5 warm-up frames)\n", display.c_str(), frames);
    const std::pair<uint32_t, uint32_t> sizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    for (auto [w, h] : sizes) print("grab (MIT-SHM, in place)", w, h, bench_grab(*c, true, w, h, frames, true));
    for (auto [w, h] : sizes) print("grab (MIT-SHM, staging + copy)", w, h, bench_grab(*c, true, w, h, frames));
    for (auto [w, h] : sizes) print("grab (GetImage fallback)", w, h, bench_grab(*c, false, w, h, frames / 4));
    for (bool recycles : {false, true}) {
      for (auto [w, h] : sizes) {
        uint64_t dropped = 0;
        auto s = bench_handler(*c, w, h, frames, &dropped, recycles);
        print(recycles ? "grab + handler, consumer recycles" : "grab + handler, consumer frees", w, h, s);
        if (dropped) std::printf("  (%llu frames dropped by a slow consumer)\n", static_cast<unsigned long long>(dropped));
      }
    }
  }
  xvfb->kill();
  xvfb->wait();
  return 0;
}
