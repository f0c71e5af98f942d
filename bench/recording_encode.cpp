// Records 10 s of the whole display (1920x1080) at 30 and at 60 fps while the screen changes,
// through the real capture, pacing and encoder path, and the same with `ffmpeg -f x11grab`
// and the same encoder arguments. Prints CPU seconds per recorded second and frames dropped.
// Needs DISPLAY (bench/run_recording_bench starts a private Xvfb for it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/x11/x11_capture.h"
#include "proc/process.h"
#include "proc/sidecar.h"
#include "recorder/controller.h"
#include "recorder/hw_encoder.h"
#include "recorder/start.h"
#include "recorder/stop_session.h"

using namespace brivel;
namespace fs = std::filesystem;

namespace {

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Repaints the root window with a new colour as fast as xsetroot runs.
proc::Child start_painter() {
  proc::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "i=0; while true; do i=$(( (i + 37) % 256 )); xsetroot -solid \"rgb:$(printf %02x $i)/80/$(printf %02x $((255 - i)))\"; done"};
  auto child = proc::spawn(o);
  return std::move(child.value());
}

struct Figures {
  double cpu_per_second = 0;
  uint64_t dropped = 0;
  uint64_t encoded = 0;
};

Figures record_brivel(uint32_t fps, const fs::path& folder) {
  recorder::RecorderController controller([](const std::string&, const nlohmann::json&) {});
  recorder::RecorderStartDeps deps;
  deps.capture = std::make_shared<x11::X11CaptureBackend>();
  recorder::StartOptions options;
  auto sources = deps.capture->list_monitors();
  options.source_id = "display:" + std::to_string(sources && !sources->empty() ? sources->front().id : 1);
  options.fps = fps;
  options.system_audio = false;
  fs::create_directories(folder);
  double self0 = cpu_seconds(RUSAGE_SELF), kids0 = cpu_seconds(RUSAGE_CHILDREN);
  if (auto e = recorder::start_recorder_session(controller, deps, options, folder.filename().string(), folder)) {
    std::printf("start failed: %s\n", recorder::format_error(*e).c_str());
    return {};
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  Figures f;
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
  // Give the reaped encoder children time to be counted.
  double cpu = (cpu_seconds(RUSAGE_SELF) - self0) + (cpu_seconds(RUSAGE_CHILDREN) - kids0);
  f.cpu_per_second = cpu / 10.0;
  return f;
}

Figures record_x11grab(uint32_t fps, const fs::path& out) {
  std::string ffmpeg = proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg");
  auto enc = recorder::detect_h264_encoder(ffmpeg);
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate",
                                   std::to_string(fps), "-video_size", "1920x1080", "-i", std::getenv("DISPLAY"),
                                   "-t", "10", "-c:v", enc.name};
  args.insert(args.end(), enc.tuning_args.begin(), enc.tuning_args.end());
  for (const std::string& a :
       std::vector<std::string>{"-b:v", std::to_string(recorder::target_bitrate(1920, 1080, fps)), "-pix_fmt", "yuv420p"})
    args.push_back(a);
  args.push_back(out.string());
  double kids0 = cpu_seconds(RUSAGE_CHILDREN);
  auto r = proc::run_to_completion(ffmpeg, args, std::chrono::seconds(120));
  Figures f;
  f.cpu_per_second = (cpu_seconds(RUSAGE_CHILDREN) - kids0) / 10.0;
  if (r && !r->err.empty()) std::printf("x11grab: %s\n", r->err.c_str());
  return f;
}

}  // namespace

int main() {
  proc::ignore_sigpipe();
  if (!std::getenv("DISPLAY")) {
    std::printf("DISPLAY is not set: run bench/run_recording_bench\n");
    return 1;
  }
  char tmpl[] = "/tmp/brivel-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  proc::Child painter = start_painter();
  std::printf("%-10s %-6s %14s %10s %10s\n", "path", "fps", "cpu s/rec s", "encoded", "dropped");
  for (uint32_t fps : {30u, 60u}) {
    Figures b = record_brivel(fps, dir / ("brivel-" + std::to_string(fps)));
    std::printf("%-10s %-6u %14.3f %10llu %10llu\n", "brivel", fps, b.cpu_per_second,
                static_cast<unsigned long long>(b.encoded), static_cast<unsigned long long>(b.dropped));
    Figures x = record_x11grab(fps, dir / ("x11grab-" + std::to_string(fps) + ".mp4"));
    std::printf("%-10s %-6u %14.3f %10s %10s\n", "x11grab", fps, x.cpu_per_second, "-", "-");
  }
  painter.kill();
  painter.wait();
  fs::remove_all(dir);
  return 0;
}
