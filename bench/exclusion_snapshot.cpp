// One moment a frame for a display capture that keeps a window out: the two ways measured
// side by side on a private 1920x1080 Xvfb, without and then with xcompmgr, a full-screen
// window beneath changing colour 60 times a second and a bar-sized window kept out over it.
//   plain:  the screen alone, nothing mended (its frames show the bar: all count as out of step)
//   grab:   a server grab held over the screen read and the read of the pixmap beneath
//   damage: the capture's own mending (Damage reports; a frame grabbed again when out of step)
// Per mode: the time per frame, how long the server was held, the round trip of another
// client meanwhile (GetInputFocus every 2 ms), frames whose mended part differs from the
// window around it, and grabs again per frame. Prints figures, never fails on time.
// Run: build/bench/bench_exclusion_snapshot
#include <unistd.h>
#include <xcb/composite.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/x11/changing_window.h"
#include "platform/x11/capture_exclusion.h"
#include "platform/x11/frame_grabber.h"
#include "platform/x11/xcb_connection.h"
#include "proc/process.h"
#include "support/private_xvfb.h"

using namespace brivel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr PhysicalRect kBar{480, 900, 960, 128};

struct Spread {
  double mean = 0, p50 = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  s.p50 = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Another client's round trips while a mode runs.
class Probe {
 public:
  Probe() {
    c_ = xcb_connect(nullptr, nullptr);
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto t0 = Clock::now();
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        const double took = ms(Clock::now() - t0);
        {
          std::lock_guard lk(m_);
          if (on_) samples_.push_back(took);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~Probe() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  void begin() {
    std::lock_guard lk(m_);
    samples_.clear();
    on_ = true;
  }
  std::vector<double> end() {
    std::lock_guard lk(m_);
    on_ = false;
    return samples_;
  }

 private:
  xcb_connection_t* c_;
  std::mutex m_;
  bool on_ = false;
  std::vector<double> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

uint32_t pixel(const uint8_t* frame, uint32_t x, uint32_t y) {
  const uint8_t* p = frame + (size_t{y} * kW + x) * 4;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The mended part against the window just above the bar, at its middle and both ends.
bool out_of_step(const uint8_t* frame) {
  for (uint32_t x : {kBar.x + 2u, kBar.x + kBar.width / 2, kBar.x + kBar.width - 3})
    if (pixel(frame, x, kBar.y + 10) != pixel(frame, x, kBar.y - 3)) return true;
  return false;
}

struct Figures {
  std::vector<double> frame_ms, held_ms;
  int frames = 0, out_of_step = 0;
  uint64_t regrabbed = 0;
};

void print(const char* mode, const Figures& f, const std::vector<double>& probe) {
  const Spread t = spread(f.frame_ms), h = spread(f.held_ms), p = spread(probe);
  std::printf("%-7s frame %5.2f ms (p99 %5.2f)  held %5.2f ms (p99 %5.2f, max %5.2f)  other client's round trip "
              "p50 %5.2f p99 %6.2f max %6.2f ms  out of step %3d/%d  grabs again %.3f/frame\n",
              mode, t.mean, t.p99, h.mean, h.p99, h.max, p.p50, p.p99, p.max, f.out_of_step, f.frames,
              f.frames ? static_cast<double>(f.regrabbed) / f.frames : 0.0);
  std::fflush(stdout);
}

// Frames at 60 a second for `seconds`; `one` grabs one into `frame` and says how long the
// server was held (0 when it was not).
template <class One>
Figures paced(double seconds, uint8_t* frame, One&& one) {
  Figures f;
  const auto period = std::chrono::microseconds(16'667);
  auto due = Clock::now();
  const auto end = due + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    std::this_thread::sleep_until(due);
    due += period;
    const auto t0 = Clock::now();
    const double held = one();
    f.frame_ms.push_back(ms(Clock::now() - t0));
    if (held > 0) f.held_ms.push_back(held);
    ++f.frames;
    f.out_of_step += out_of_step(frame);
  }
  return f;
}

void run_modes(const x11::XcbConnection& c, xcb_window_t beneath, xcb_window_t bar, Probe& probe, bool manager) {
  x11::FrameGrabber grabber(c);
  recorder::PixelBuffer frame = grabber.allocate(size_t{kW} * kH * 4);
  const recorder::FrameRegion all{0, 0, kW, kH};
  for (int round = 0; round < 2; ++round) {
    probe.begin();
    auto plain = paced(4, frame.data(), [&] {
      (void)grabber.read_into(c.root(), 0, 0, all, frame);
      return 0.0;
    });
    print("plain", plain, probe.end());

    {
      // Without a manager the windows are redirected for their pixmaps, as the capture does.
      if (!manager) xcb_composite_redirect_subwindows(c.get(), c.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_pixmap_t pixmap = xcb_generate_id(c.get());
      xcb_composite_name_window_pixmap(c.get(), beneath, pixmap);
      const recorder::FrameRegion under{static_cast<uint32_t>(kBar.x), static_cast<uint32_t>(kBar.y), kBar.width,
                                        kBar.height};
      probe.begin();
      auto grabbed = paced(4, frame.data(), [&] {
        const auto t0 = Clock::now();
        xcb_grab_server(c.get());
        (void)grabber.read_into(c.root(), 0, 0, all, frame);
        auto staged = grabber.read_staged(pixmap, 0, 0, under);
        xcb_ungrab_server(c.get());
        xcb_flush(c.get());
        const double held = ms(Clock::now() - t0);
        if (staged)
          for (uint32_t row = 0; row < kBar.height; ++row)
            std::memcpy(frame.data() + (size_t{kBar.y + row} * kW + static_cast<uint32_t>(kBar.x)) * 4,
                        *staged + size_t{row} * kBar.width * 4, size_t{kBar.width} * 4);
        return held;
      });
      print("grab", grabbed, probe.end());
      xcb_free_pixmap(c.get(), pixmap);
      if (!manager) xcb_composite_unredirect_subwindows(c.get(), c.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(c.get());
    }

    {
      auto excluded = std::make_shared<x11::ExcludedWindows>();
      excluded->set("recorder", bar);
      std::optional<x11::CaptureExclusion> exclusion;
      auto pump = [&] {
        while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c.get())) {
          exclusion->note_event(ev);
          std::free(ev);
        }
      };
      exclusion.emplace(c, grabber, excluded, pump);
      if (auto s = exclusion->start(); !s) {
        std::fprintf(stderr, "exclusion: %s\n", s.error().c_str());
        std::exit(1);
      }
      probe.begin();
      auto damage = paced(4, frame.data(), [&] {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c.get())) {
          exclusion->note_event(ev);
          std::free(ev);
        }
        x11::X11Frame f(grabber, c.root(), 0, 0, kW, kH, Clock::now().time_since_epoch(), &*exclusion);
        (void)f.read_into(all, frame);
        return 0.0;
      });
      damage.regrabbed = exclusion->counts().regrabbed;
      print("damage", damage, probe.end());
    }
  }
}

}  // namespace

int main() {
  auto xvfb = bench::start_private_xvfb("1920x1080x24");
  if (!xvfb) return 1;
  const std::string display = std::getenv("DISPLAY");
  {
    auto c = x11::XcbConnection::open();
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().c_str());
      return 1;
    }
    testing::ChangingWindow beneath(0, 0, kW, kH, 60);
    xcb_connection_t* bar_c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(bar_c)).data;
    const xcb_window_t bar = xcb_generate_id(bar_c);
    const uint32_t values[] = {0xff00ff, 1};
    xcb_create_window(bar_c, XCB_COPY_FROM_PARENT, bar, s->root, static_cast<int16_t>(kBar.x),
                      static_cast<int16_t>(kBar.y), static_cast<uint16_t>(kBar.width), static_cast<uint16_t>(kBar.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(bar_c, bar);
    std::free(xcb_get_input_focus_reply(bar_c, xcb_get_input_focus(bar_c), nullptr));
    Probe probe;
    std::printf("Xvfb %s 1920x1080, a window changing 60 times a second beneath a 960x128 bar, 60 frames a second, "
                "4 s a mode, each twice\n",
                display.c_str());
    std::printf("-- without a compositing manager\n");
    run_modes(*c, beneath.window(), bar, probe, false);
    proc::SpawnOptions m;
    m.program = "xcompmgr";
    auto manager = proc::spawn(m);
    if (!manager) {
      std::fprintf(stderr, "cannot start xcompmgr: %s\n", manager.error().c_str());
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::printf("-- with xcompmgr\n");
      run_modes(*c, beneath.window(), bar, probe, true);
      manager->kill();
      manager->wait();
    }
    xcb_disconnect(bar_c);
  }
  xvfb->kill();
  xvfb->wait();
  return 0;
}
