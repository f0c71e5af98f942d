// A recording on a busy machine keeps the clock's time line: the app (and its ffmpeg) on two
// or four cores with two busy loops beside it, a 40 s 1080p30 display recording lasts 40 s
// with its sound, and a clock on the screen (the root's colour, stepped every 8 s by the
// test) is read back from the file where it was shown.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "integration/app/page_eval.h"
#include "integration/app/pinned_cores.h"
#include "integration/app/steady_tone.h"
#include "integration/support/app_session.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

constexpr double kStepSeconds = 8.0;
constexpr int kSteps = 5;
constexpr double kRecordSeconds = kStepSeconds * kSteps;
// Pure colours, told apart after the encoder's 4:2:0 and limited range.
constexpr std::array<uint32_t, kSteps> kColours = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff};
// Where the root is read: clear of the recorder bar and of every other window.
constexpr int kProbeX = 96, kProbeY = 96, kProbeSize = 64;

std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
  auto r = proc::run_to_completion(program, args, 120s);
  EXPECT_TRUE(r.ok() && r->code == 0) << program << ": " << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : std::string();
}

// The root window's background, painted at once.
class RootColour {
 public:
  RootColour() : c_(xcb_connect(nullptr, nullptr)) {}
  ~RootColour() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }
  void set(uint32_t rgb) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_change_window_attributes(c_, root, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(c_, 0, root, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_connection_t* c_;
};

// Which of kColours each frame shows at the probe (-1: none), with the frame's time.
struct Reading {
  std::vector<double> times;
  std::vector<int> steps;
};

Reading read_steps(const std::filesystem::path& screen) {
  Reading r;
  std::string times = run_ok("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "frame=best_effort_timestamp_time", "-of", "csv=p=0", screen.string()});
  std::istringstream lines(times);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) r.times.push_back(std::atof(line.c_str()));
  const std::string crop = "crop=" + std::to_string(kProbeSize) + ":" + std::to_string(kProbeSize) + ":" +
                           std::to_string(kProbeX) + ":" + std::to_string(kProbeY) + ",scale=1:1:flags=area,format=rgb24";
  std::string rgb = run_ok("ffmpeg", {"-v", "error", "-i", screen.string(), "-map", "0:v:0", "-vf", crop, "-fps_mode",
                                      "passthrough", "-f", "rawvideo", "-"});
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    int best = -1;
    for (int k = 0; k < kSteps; ++k) {
      int d = 0;
      for (int ch = 0; ch < 3; ++ch) {
        int want = static_cast<int>((kColours[static_cast<size_t>(k)] >> (16 - 8 * ch)) & 0xff);
        d = std::max(d, std::abs(static_cast<unsigned char>(rgb[i + static_cast<size_t>(ch)]) - want));
      }
      if (d < 60) best = k;
    }
    r.steps.push_back(best);
  }
  return r;
}

double probe_duration(const std::filesystem::path& file, const char* stream) {
  std::string out = run_ok("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=duration",
                                       "-of", "csv=p=0", file.string()});
  return std::atof(out.c_str());
}

void record_on_busy_cores(size_t core_count) {
  const std::vector<int> cores = allowed_cores(core_count);
  ASSERT_EQ(cores.size(), core_count) << "this machine lets the test use fewer cores";
  RootColour root;
  ASSERT_TRUE(root.ok());
  root.set(kColours[0]);

  auto started_loops = BusyLoops::start(cores, 2);
  ASSERT_TRUE(started_loops.ok()) << started_loops.error();
  std::optional<BusyLoops> loops = std::move(*started_loops);
  auto app = [&] {
    ThreadOnCores pinned(cores);  // the app, its web processes and its ffmpeg inherit this
    return AppSession::start();
  }();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;

  // Sound all along, so the file's sound can be checked whole.
  TempDir work;
  auto player = play_steady_tone(work.path(), 0);
  ASSERT_TRUE(player.ok()) << player.error();

  json sources = expect_page_value(a, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')", 90s);
  ASSERT_TRUE(sources.is_array() && !sources.empty()) << sources.dump();
  // The page notes when the clock read what it read, on the system clock the test reads too.
  json started = expect_page_value(a, "recorder", R"JS((async () => {
  const B = window.__BRIVEL__;
  window.__phases = [];
  await B.listen('recorder://state', (e) => window.__phases.push(e.payload.phase));
  const r = await B.invoke('start_recording', { sourceId: ')JS" + sources[0]["id"].get<std::string>() + R"JS(', fps: 30, systemAudio: true });
  const s = await B.invoke('recorder_state');
  return { projectId: r.projectId, elapsedSec: s.elapsedSec, answeredMs: Date.now() };
})())JS",
                                   90s);
  ASSERT_TRUE(started.contains("projectId")) << started.dump() << a.output();
  const auto clock_zero = SysClock::time_point(std::chrono::milliseconds(started["answeredMs"].get<int64_t>())) -
                          std::chrono::duration_cast<SysClock::duration>(
                              std::chrono::duration<double>(started["elapsedSec"].get<double>()));
  for (int k = 1; k < kSteps; ++k) {
    std::this_thread::sleep_until(clock_zero + std::chrono::duration_cast<SysClock::duration>(
                                                   std::chrono::duration<double>(k * kStepSeconds)));
    root.set(kColours[static_cast<size_t>(k)]);
  }
  std::this_thread::sleep_until(clock_zero + std::chrono::duration_cast<SysClock::duration>(
                                                 std::chrono::duration<double>(kRecordSeconds)));
  json stopped = expect_page_value(a, "recorder", R"JS((async () => {
  const B = window.__BRIVEL__;
  const before = await B.invoke('recorder_state');
  await B.invoke('stop_recording');
  const t0 = performance.now();
  while (!['idle', 'failed'].includes(window.__phases[window.__phases.length - 1]) && performance.now() - t0 < 240000)
    await new Promise((r) => setTimeout(r, 100));
  return { elapsedSec: before.elapsedSec, phase: window.__phases[window.__phases.length - 1],
           finalizeMs: performance.now() - t0 };
})())JS",
                                   250s);
  player->kill();
  player->wait();
  loops.reset();  // the busy loops end here, before the file is read back
  ASSERT_EQ(stopped["phase"], "idle") << stopped.dump() << a.output();
  const double recorded = stopped["elapsedSec"].get<double>();

  const auto folder = a.data_home() / "com.brivel.app/projects" / started["projectId"].get<std::string>();
  const auto screen = folder / "screen.mp4";
  const double video = probe_duration(screen, "v:0");
  const double sound = probe_duration(screen, "a:0");
  std::printf("%zu cores: recorded %.2f s, video %.3f s, sound %.3f s, finalised in %.1f s\n", core_count, recorded,
              video, sound, stopped["finalizeMs"].get<double>() / 1000.0);
  std::string log = a.output();
  if (auto at = log.find("画面编码跟不上"); at != std::string::npos)
    std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
  // The stop's round trip lies between the clock's reading and the stop itself.
  EXPECT_NEAR(video, recorded, 0.5);
  EXPECT_NEAR(sound, recorded, 0.5);
  EXPECT_GE(video, kRecordSeconds - 0.5);

  // Each step in the middle of its 8 s, and each change where the test made it.
  Reading r = read_steps(screen);
  ASSERT_EQ(r.times.size(), r.steps.size());
  ASSERT_FALSE(r.times.empty());
  auto step_at = [&](double t) {
    size_t i = 0;
    while (i + 1 < r.times.size() && r.times[i + 1] <= t) ++i;
    return r.steps[i];
  };
  for (int k = 0; k < kSteps; ++k) EXPECT_EQ(step_at((k + 0.5) * kStepSeconds), k) << "at " << (k + 0.5) * kStepSeconds;
  for (int k = 1; k < kSteps; ++k) {
    double change = -1;
    for (size_t i = 1; i < r.steps.size(); ++i)
      if (r.steps[i] == k && r.steps[i - 1] != k) {
        change = r.times[i];
        break;
      }
    std::printf("colour %d from %.3f s (set at %.1f s)\n", k, change, k * kStepSeconds);
    EXPECT_NEAR(change, k * kStepSeconds, 0.3) << "colour " << k;
  }
}

TEST(AppRecording, FortySecondsOnTwoBusyCoresLastFortySecondsWithTheScreenInPlace) { record_on_busy_cores(2); }

TEST(AppRecording, FortySecondsOnFourBusyCoresLastFortySecondsWithTheScreenInPlace) { record_on_busy_cores(4); }

}  // namespace
}  // namespace brivel::testing
