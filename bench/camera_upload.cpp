// The camera upload's cost beside a screen recording: a 20 s recording of the whole 1080p
// display, once without and once with the camera bubble recording (Chromium's fake capture
// device at 30 fps stands in for a camera). Prints camera.webm's frames per second, the
// screen's dropped frames and the CPU of the app's web processes over the recording.
// Prints figures; never passes or fails on them.
//
//   bench/run_camera_bench [SECONDS] [RUNS]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/support/app_session.h"
#include "recorder/finalize/manifest.h"
#include "support/proc_stats.h"
#include "util/text_file.h"

namespace fs = std::filesystem;
using brivel::testing::AppSession;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Two things can fail here: the call itself, or the script on the page, which answers with its own
// ok flag. Either one prints the page's name with the reason and gives nullopt, so a caller need
// only test the optional. The 120 s limit has to outlast the waits inside the scripts, the longest
// timed one being 60 s.
std::optional<json> eval(AppSession& app, const std::string& page, const std::string& js) {
  auto r = app.eval(page, js, std::chrono::seconds(120));
  if (!r.ok() || !(*r)["ok"].get<bool>()) {
    std::fprintf(stderr, "%s: %s\n", page.c_str(), r.ok() ? r->dump().c_str() : r.error().c_str());
    return std::nullopt;
  }
  return (*r)["value"];
}

// The script polls every 50 ms and after 20 s resolves with whatever text is there, null if the
// element is missing. It never rejects, so the caller must compare the answer. The text goes
// unescaped into a single-quoted string and must hold no quote or backslash.
std::string wait_status(const std::string& text) {
  return "new Promise((resolve) => { const t0 = performance.now(); const check = () => { "
         "const s = document.querySelector('.camera-status')?.textContent; "
         "if (s === '" + text + " · 拖动' || performance.now() - t0 > 20000) resolve(s); else setTimeout(check, 50); }; "
         "check(); })";
}

// Empty when ffprobe could not be run, which the caller handles like a file without frames.
std::vector<double> packet_times(const fs::path& file) {
  auto r = brivel::proc::run_to_completion(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                  file.string()},
      60s);
  std::vector<double> out;
  if (!r.ok()) return out;
  std::istringstream in(r->out);
  // Packets without a time are listed as N/A, on which std::stod would throw.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") out.push_back(std::stod(line));
  // Sorted so that the last less the first is the span, whatever order the packets came in.
  std::sort(out.begin(), out.end());
  return out;
}

// Each call starts an app of its own, so no CPU time or camera state carries over between
// recordings. It returns 1 when the set-up fails; a missing manifest or camera file only shortens
// the printout.
int run_once(bool with_camera, int seconds) {
  auto started = AppSession::start({.env = {{"QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream=fps=30"}}});
  if (!started.ok()) {
    std::fprintf(stderr, "app: %s\n", started.error().c_str());
    return 1;
  }
  AppSession& app = **started;
  // This promise has no time limit of its own; the limit in eval ends it. It is awaited without
  // the camera too, so both kinds of run start from the same state.
  auto listening = eval(app, "camera", "new Promise((r) => { const c = () => document.querySelector('.camera-bubble[data-listening]') ? r(true) : setTimeout(c, 50); c(); })");
  auto sources = eval(app, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  if (!listening || !sources || !sources->is_array() || sources->empty()) return 1;
  if (with_camera) {
    eval(app, "recorder", "window.__BRIVEL__.invoke('show_camera')");
    auto s = eval(app, "camera", wait_status("预览中"));
    if (!s || *s != "预览中 · 拖动") {
      std::fprintf(stderr, "camera did not open: %s\n", s ? s->dump().c_str() : "?");
      return 1;
    }
  }
  // The id is pasted in as dumped JSON, which brings its own quotes and escapes.
  auto begun = eval(app, "recorder", "window.__BRIVEL__.invoke('start_recording', { sourceId: " +
                                         (*sources)[0]["id"].dump() + ", fps: 30, systemAudio: false })");
  if (!begun || !begun->contains("projectId")) return 1;
  // Both CPU readings fall between the start's answer and the stop, which keeps start-up and
  // finalising out of the figures.
  auto before = brivel::bench::cpu_by_kind(app.pid());
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
  auto after = brivel::bench::cpu_by_kind(app.pid());
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The listener is in place before the stop is sent, so a quick idle event cannot be missed. The
  // 60 s timer resolves the same promise, so a stop that hangs still goes on to the printout.
  eval(app, "recorder", R"JS((async () => {
    const B = window.__BRIVEL__;
    let done;
    const idle = new Promise((r) => { done = r; setTimeout(r, 60000); });
    await B.listen('recorder://state', (e) => { if (e.payload.phase === 'idle' || e.payload.phase === 'failed') done(); });
    await B.invoke('stop_recording');
    await idle;
  })())JS");
  fs::path folder = app.data_home() / "com.brivel.app/projects" / (*begun)["projectId"].get<std::string>();

  std::printf("%s camera:\n", with_camera ? "with" : "without");
  auto text = brivel::read_text_file(folder / "project.json");
  if (text.ok()) {
    if (auto m = brivel::recorder::parse_project_manifest(*text); m.ok())
      std::printf("  screen: %ux%u, %llu frames encoded, %llu dropped, %.2f s, hasCamera %s\n", m->capture.width,
                  m->capture.height, static_cast<unsigned long long>(m->capture.frames_encoded),
                  static_cast<unsigned long long>(m->capture.frames_dropped), m->capture.duration_secs,
                  m->capture.has_camera ? "true" : "false");
  }
  if (with_camera) {
    auto times = packet_times(folder / "camera.webm");
    // A rate needs two times. N frames span N - 1 intervals: 601 frames over 20 s give 600 / 20 =
    // 30 fps.
    if (times.size() > 1) {
      double span = times.back() - times.front();
      std::printf("  camera.webm: %zu frames over %.2f s, %.1f fps\n", times.size(), span,
                  static_cast<double>(times.size() - 1) / span);
    } else {
      std::printf("  camera.webm: no frames\n");
    }
  }
  brivel::bench::print_cpu_by_kind(before, after, wall);
  std::printf("  %s\n", brivel::bench::machine_line().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs the harness's DISPLAY and PULSE_SERVER (bench/run_camera_bench)\n");
    return 2;
  }
  // A failed recording is counted and the rest still run. The two kinds alternate, so slow changes
  // in machine load touch both; RUNS of 3 makes six recordings.
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    std::printf("run %d of %d, %d s recordings\n", i + 1, runs, seconds);
    failed += run_once(false, seconds);
    failed += run_once(true, seconds);
  }
  return failed == 0 ? 0 : 1;
}
