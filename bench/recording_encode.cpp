// Records 10 s of the whole display (1920x1080 unless the runner was given --screen) at 30 and at 60 fps while the screen changes,
// through the real capture, pacing and encoder path, and the same with `ffmpeg -f x11grab`
// and the same encoder arguments, in the same run. Prints CPU seconds per recorded second
// (split into this process and its ffmpeg), frames encoded and dropped, and x11grab's wall
// time and the frames it duplicated or dropped (it falls behind silently). Needs DISPLAY
// (bench/run_recording_bench starts a private Xvfb for it). `--cpus 0,1` keeps both recorders
// on those CPUs (the painter that changes the screen stays free, as the X server does);
// `--fps 30` runs one rate only; `--runs N` repeats each pair and prints the median ratio.
// `--exclusion` pairs Brivel with itself instead: a bar-sized window that the capture keeps
// out lies over the display (mended from the full-screen window the painter paints beneath
// it), then the same window lies outside the display; both CPU figures and their ratio.
// `--portal` pairs the two capture layers at the Wayland desktop's size and the same rate: the
// X11 layer on the private Xvfb (BRIVEL_BENCH_X11_DISPLAY), the portal layer on the desktop's
// ScreenCast stream (DISPLAY is its Xwayland); the same painter paints both screens (on the
// desktop in an X window, which the stand-in backend's producer streams). Run it with
// `bench/run_recording_bench --portal`, which starts both and runs this as the desktop's user.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/x11/argb_window.h"
#include "platform/portal/portal_capture_backend.h"
#include "platform/x11/x11_capture.h"
#include "proc/process.h"
#include "proc/sidecar.h"
#include "recorder/encode/hw_encoder.h"
#include "recorder/session/controller.h"
#include "recorder/session/start.h"
#include "recorder/session/stop_session.h"

// After the core's headers: Qt defines "emit" as a macro.
#include <QCoreApplication>

using namespace brivel;
namespace fs = std::filesystem;

namespace {

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A child process that repaints the root window about 120 times a second: a full-screen
// colour that changes every time, with a moving block on it. Its CPU is never counted
// (it is reaped after the last figure).
// With `in_window` it paints a full-screen window of its own instead of the root.
pid_t start_painter(bool in_window) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) _exit(1);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_drawable_t target = s->root;
  if (in_window) {
    target = xcb_generate_id(c);
    const uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, target, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, target);
  }
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, target, 0, nullptr);
  for (uint32_t i = 0;; ++i) {
    uint32_t bg = ((i * 37) % 256) << 16 | 0x80u << 8 | (255 - (i * 37) % 256);
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &bg);
    xcb_rectangle_t all{0, 0, s->width_in_pixels, s->height_in_pixels};
    xcb_poly_fill_rectangle(c, target, gc, 1, &all);
    uint32_t fg = ~bg & 0xffffffu;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &fg);
    xcb_rectangle_t block{static_cast<int16_t>((i * 16) % s->width_in_pixels), static_cast<int16_t>((i * 9) % s->height_in_pixels), 320, 240};
    xcb_poly_fill_rectangle(c, target, gc, 1, &block);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip paces the loop
    usleep(8000);
  }
}

bool pin_to(const std::string& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t at = 0;
  while (at < cpus.size()) {
    size_t comma = cpus.find(',', at);
    std::string part = cpus.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    CPU_SET(static_cast<size_t>(std::stoul(part)), &set);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

struct Figures {
  double self_per_second = 0;    // this process: capture, pacing, pipe writes
  double ffmpeg_per_second = 0;  // the encoder child(ren)
  double wall = 0;
  long long duplicated = -1;     // x11grab: frames it repeated because a grab came late
  uint64_t dropped = 0;
  uint64_t dropped_early = 0;  // of those, in the first 1.5 s (while the encoder warms up)
  uint64_t encoded = 0;
};

Figures record_brivel(uint32_t fps, const fs::path& folder,
                      std::shared_ptr<const x11::ExcludedWindows> excluded = nullptr,
                      std::shared_ptr<recorder::CaptureBackend> backend = nullptr) {
  recorder::RecorderController controller([](const std::string&, const nlohmann::json&) {});
  recorder::RecorderStartDeps deps;
  deps.capture = backend ? std::move(backend) : std::make_shared<x11::X11CaptureBackend>(std::move(excluded));
  recorder::StartOptions options;
  auto sources = deps.capture->list_monitors();
  options.source_id = "display:" + std::to_string(sources && !sources->empty() ? sources->front().id : 1);
  options.fps = fps;
  options.system_audio = false;
  fs::create_directories(folder);
  double self0 = cpu_seconds(RUSAGE_SELF), kids0 = cpu_seconds(RUSAGE_CHILDREN);
  if (Status started = recorder::start_recorder_session(controller, deps, options, folder.filename().string(), folder);
      !started) {
    std::printf("start failed: %s\n", started.error().c_str());
    return {};
  }
  Figures f;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    auto state = controller.shared()->lock();
    if (state->session && state->session->frames_dropped) f.dropped_early = state->session->frames_dropped->load();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(8500));
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  recorder::FinalizeSteps steps;
  steps.post_process = [&](recorder::RecordingSummary s, const recorder::DroppedFrameCounter& dropped, const auto&,
                           const auto&) {
    f.encoded = s.frames_encoded;
    f.dropped = dropped ? dropped->load() : 0;
    return s;
  };
  steps.write_project = [&](const recorder::RecordingSummary&) {
    std::lock_guard lk(m);
    done = true;
    cv.notify_all();
  };
  (void)recorder::stop_recorder_session(controller, steps);
  std::unique_lock lk(m);
  cv.wait_for(lk, std::chrono::seconds(60), [&] { return done; });
  f.self_per_second = (cpu_seconds(RUSAGE_SELF) - self0) / 10.0;
  f.ffmpeg_per_second = (cpu_seconds(RUSAGE_CHILDREN) - kids0) / 10.0;
  return f;
}

Figures record_x11grab(uint32_t fps, const std::string& size, const fs::path& out) {
  std::string ffmpeg = proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg");
  auto enc = recorder::detect_h264_encoder(ffmpeg);
  const uint32_t width = static_cast<uint32_t>(std::stoul(size)),
                 height = static_cast<uint32_t>(std::stoul(size.substr(size.find('x') + 1)));
  // Its progress line (at info level) says how many frames it had to duplicate or drop.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "info", "-y", "-f", "x11grab", "-framerate",
                                   std::to_string(fps), "-video_size", size, "-i", std::getenv("DISPLAY"),
                                   "-t", "10", "-c:v", enc.name, "-b:v",
                                   std::to_string(recorder::target_bitrate(width, height, fps))};
  args.insert(args.end(), enc.tuning_args.begin(), enc.tuning_args.end());
  args.insert(args.end(), {"-r", std::to_string(fps), "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                           "-pix_fmt", "yuv420p", out.string()});
  double kids0 = cpu_seconds(RUSAGE_CHILDREN);
  auto t0 = std::chrono::steady_clock::now();
  auto r = proc::run_to_completion(ffmpeg, args, std::chrono::seconds(120));
  Figures f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.ffmpeg_per_second = (cpu_seconds(RUSAGE_CHILDREN) - kids0) / 10.0;
  if (r) {
    const std::string all = r->out + r->err;
    size_t at = all.rfind("dup=");
    if (at != std::string::npos) f.duplicated = std::atoll(all.c_str() + at + 4);
    at = all.rfind("drop=");
    if (at != std::string::npos) f.dropped = static_cast<uint64_t>(std::atoll(all.c_str() + at + 5));
    if (r->code != 0) std::printf("x11grab failed: %s\n", all.c_str());
  }
  return f;
}

// A window of the recorder bar's size and kind (32-bit, half of it transparent) on its own
// connection, kept out of the capture; `place` moves it over the display or past its bottom.
class StandInBar {
 public:
  StandInBar() {
    c_ = xcb_connect(nullptr, nullptr);
    w_ = testing::create_argb_window(c_, 480, 900, 960, 128, 0x80202020);
    excluded_->set("recorder", w_);
    place(true);
  }
  ~StandInBar() { xcb_disconnect(c_); }
  void place(bool over) {
    const uint32_t values[] = {480, over ? 900u : 1200u, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_, w_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE, values);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  std::shared_ptr<const x11::ExcludedWindows> excluded() const { return excluded_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t w_ = 0;
  std::shared_ptr<x11::ExcludedWindows> excluded_ = std::make_shared<x11::ExcludedWindows>();
};

void print_brivel(const char* path, uint32_t fps, const Figures& b) {
  std::printf("%-8s %-4u %12.3f %10.3f %10.3f %9llu %9llu %8s  (%llu)\n", path, fps,
              b.self_per_second + b.ffmpeg_per_second, b.self_per_second, b.ffmpeg_per_second,
              static_cast<unsigned long long>(b.encoded), static_cast<unsigned long long>(b.dropped), "-",
              static_cast<unsigned long long>(b.dropped_early));
}

// Pairs of recordings with the stand-in bar over the display and outside it.
void run_exclusion_pairs(uint32_t fps, int runs, const fs::path& dir) {
  StandInBar bar;
  std::vector<double> ratios, self_ratios;  // all CPU; this process alone (the capture and the mending)
  uint64_t runs_with_drops = 0;
  for (int run = 0; run < runs; ++run) {
    bar.place(true);
    Figures over = record_brivel(fps, dir / ("over-" + std::to_string(fps) + "-" + std::to_string(run)), bar.excluded());
    print_brivel("bar-over", fps, over);
    bar.place(false);
    Figures outside =
        record_brivel(fps, dir / ("outside-" + std::to_string(fps) + "-" + std::to_string(run)), bar.excluded());
    print_brivel("bar-off", fps, outside);
    const double a = over.self_per_second + over.ffmpeg_per_second, b = outside.self_per_second + outside.ffmpeg_per_second;
    if (b > 0) ratios.push_back(a / b);
    if (outside.self_per_second > 0) self_ratios.push_back(over.self_per_second / outside.self_per_second);
    runs_with_drops += uint64_t{over.dropped > 0} + uint64_t{outside.dropped > 0};
    std::fflush(stdout);
  }
  if (ratios.empty() || self_ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  std::sort(self_ratios.begin(), self_ratios.end());
  std::printf("%u fps: CPU with the bar over the display / outside it: median %.3f (%.3f to %.3f) over %zu pairs, "
              "this process alone %.3f (%.3f to %.3f); recordings with drops: %llu\n",
              fps, ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size(),
              self_ratios[self_ratios.size() / 2], self_ratios.front(), self_ratios.back(),
              static_cast<unsigned long long>(runs_with_drops));
}

// Both capture layers in turns, on the same painter's picture at the same size and rate.
void run_layer_pairs(uint32_t fps, int runs, const fs::path& dir, const std::string& x11_display,
                     const std::string& wayland_display) {
  std::vector<double> ratios, self_ratios;
  auto portal = std::make_shared<portal::PortalCaptureBackend>(std::make_shared<x11::X11CaptureBackend>(),
                                                              std::make_shared<pipewire::StreamCursor>());
  for (int run = 0; run < runs; ++run) {
    setenv("DISPLAY", x11_display.c_str(), 1);
    Figures x = record_brivel(fps, dir / ("x11-" + std::to_string(fps) + "-" + std::to_string(run)));
    print_brivel("x11", fps, x);
    setenv("DISPLAY", wayland_display.c_str(), 1);
    Figures p = record_brivel(fps, dir / ("portal-" + std::to_string(fps) + "-" + std::to_string(run)), nullptr, portal);
    print_brivel("portal", fps, p);
    const double a = p.self_per_second + p.ffmpeg_per_second, b = x.self_per_second + x.ffmpeg_per_second;
    if (b > 0 && a > 0) ratios.push_back(a / b);
    if (x.self_per_second > 0 && p.self_per_second > 0) self_ratios.push_back(p.self_per_second / x.self_per_second);
    std::fflush(stdout);
  }
  if (ratios.empty() || self_ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  std::sort(self_ratios.begin(), self_ratios.end());
  std::printf("%u fps: CPU portal layer / X11 layer: median %.3f (%.3f to %.3f) over %zu pairs, this process alone "
              "%.3f (%.3f to %.3f)\n",
              fps, ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size(),
              self_ratios[self_ratios.size() / 2], self_ratios.front(), self_ratios.back());
}

}  // namespace

int main(int argc, char** argv) {
  proc::ignore_sigpipe();
  if (!std::getenv("DISPLAY")) {
    std::printf("DISPLAY is not set: run bench/run_recording_bench\n");
    return 1;
  }
  std::string cpus;
  std::vector<uint32_t> rates = {30, 60};
  int runs = 1;
  bool exclusion = false;
  bool layers = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exclusion") == 0) exclusion = true;
    if (std::strcmp(argv[i], "--portal") == 0) layers = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--cpus") == 0) cpus = argv[i + 1];
    if (std::strcmp(argv[i], "--fps") == 0) rates = {static_cast<uint32_t>(std::atoi(argv[i + 1]))};
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string wayland_display = std::getenv("DISPLAY");
  const char* x11_display = std::getenv("BRIVEL_BENCH_X11_DISPLAY");
  if (layers && !x11_display) {
    std::printf("BRIVEL_BENCH_X11_DISPLAY is not set: run bench/run_recording_bench --portal\n");
    return 1;
  }
  pid_t wayland_painter = -1;
  if (layers) {
    wayland_painter = start_painter(true);  // an X window the desktop shows, on its Xwayland
    setenv("DISPLAY", x11_display, 1);
  }
  pid_t painter = start_painter(exclusion);  // before any thread, and never pinned
  // The portal's answers arrive through Qt's D-Bus, which needs an application object.
  std::unique_ptr<QCoreApplication> qt;
  if (layers) qt = std::make_unique<QCoreApplication>(argc, argv);
  if (!cpus.empty() && !pin_to(cpus)) {
    std::printf("cannot pin to CPUs %s\n", cpus.c_str());
    return 1;
  }
  std::printf("CPUs: %s\n", cpus.empty() ? "all" : cpus.c_str());
  std::string screen_size = "1920x1080";
  {
    auto monitors = x11::X11CaptureBackend().list_monitors();
    if (monitors && !monitors->empty())
      screen_size = std::to_string(monitors->front().rect.width) + "x" + std::to_string(monitors->front().rect.height);
  }
  std::printf("screen: %s\n", screen_size.c_str());
  // The encoder probes run once per process; keep them out of the first figure.
  (void)recorder::detect_h264_encoder(proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg"));
  char tmpl[] = "/tmp/brivel-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::printf("%-8s %-4s %12s %10s %10s %9s %9s %8s\n", "path", "fps", "cpu s/rec s", "self", "ffmpeg", "encoded",
              "dropped", "wall s");
  std::printf("(brivel's drops in the first 1.5 s follow in brackets)\n");
  for (uint32_t fps : rates) {
    if (exclusion) {
      run_exclusion_pairs(fps, runs, dir);
      continue;
    }
    if (layers) {
      run_layer_pairs(fps, runs, dir, x11_display, wayland_display);
      continue;
    }
    // The two recorders take turns; the load of the machine moves between runs, so the ratio
    // of each pair and their median say more than one pair.
    std::vector<double> ratios;
    uint64_t runs_with_drops = 0, runs_with_early_drops = 0;
    for (int run = 0; run < runs; ++run) {
      Figures b = record_brivel(fps, dir / ("brivel-" + std::to_string(fps) + "-" + std::to_string(run)));
      print_brivel("brivel", fps, b);
      Figures x = record_x11grab(fps, screen_size, dir / ("x11grab-" + std::to_string(fps) + "-" + std::to_string(run) + ".mp4"));
      std::printf("%-8s %-4u %12.3f %10s %10.3f %9s %9llu %8.2f  (dup %lld)\n", "x11grab", fps, x.ffmpeg_per_second,
                  "-", x.ffmpeg_per_second, "-", static_cast<unsigned long long>(x.dropped), x.wall, x.duplicated);
      if (x.ffmpeg_per_second > 0) ratios.push_back((b.self_per_second + b.ffmpeg_per_second) / x.ffmpeg_per_second);
      runs_with_drops += b.dropped > 0;
      runs_with_early_drops += b.dropped_early > 0;
      std::fflush(stdout);
    }
    if (runs > 1 && !ratios.empty()) {
      std::sort(ratios.begin(), ratios.end());
      std::printf(
          "%u fps: CPU ratio brivel/x11grab median %.3f (%.3f to %.3f) over %zu runs; runs with drops: %llu (in the "
          "first 1.5 s: %llu)\n",
          fps, ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size(),
          static_cast<unsigned long long>(runs_with_drops), static_cast<unsigned long long>(runs_with_early_drops));
    }
  }
  kill(painter, SIGKILL);
  waitpid(painter, nullptr, 0);
  if (wayland_painter > 0) {
    kill(wayland_painter, SIGKILL);
    waitpid(wayland_painter, nullptr, 0);
  }
  fs::remove_all(dir);
  return 0;
}
