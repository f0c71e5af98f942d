// Picture against sound over a long recording in the real app: a 1080p30 recording of the
// whole display while a window flashes and a 200 ms beep plays (through a low-latency
// player) every INTERVAL seconds. Prints each flash's beep offset in screen.mp4, the worst,
// and the drift from the first to the last; the goal is |offset| <= 40 ms throughout. Never
// passes or fails.
//
//   scripts/harness/start /tmp/h && BRIVEL_HARNESS_DIR=/tmp/h build/bench/bench_av_sync_app [MINUTES [INTERVAL [APP]]]
// bench/run_av_sync_bench runs it idle and with busy loops. APP is another build's program
// (e.g. the code before a change), to compare in one run. With BRIVEL_APP_CPUS (e.g. "2,3")
// the app and everything it starts run on those cores only. Also prints the file's length
// against the recorded time, the manifest's framesDropped and the CPU the app's processes used.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "integration/app/flash_beep_fixture.h"
#include "integration/app/pinned_cores.h"
#include "integration/app/media_onsets.h"
#include "integration/support/app_session.h"
#include "support/harness_env.h"
#include "support/proc_stats.h"

using nlohmann::json;
using namespace std::chrono_literals;
using namespace brivel::testing;

int main(int argc, char** argv) {
  if (!brivel::bench::load_harness_env()) return 2;
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int interval_s = argc > 2 ? std::atoi(argv[2]) : 20;
  std::printf("av sync: %.1f min at 1920x1080, 30 fps, a flash and beep every %d s; load %s\n", minutes, interval_s,
              brivel::bench::load_average().c_str());
  FlashBeepFixture fixture({}, FlashBeepPlayer::Prompt, interval_s * 100);
  if (!fixture.error().empty()) {
    std::fprintf(stderr, "fixture: %s\n", fixture.error().c_str());
    return 1;
  }
  AppSession::Options options;
  if (argc > 3) options.app = argv[3];
  const char* cpus = std::getenv("BRIVEL_APP_CPUS");
  const std::vector<int> cores = parse_core_list(cpus ? cpus : "");
  if (!cores.empty()) std::printf("the app on cores %s\n", cpus);
  auto app = [&] {
    ThreadOnCores pinned(cores);
    return AppSession::start(options);
  }();
  if (!app.ok()) {
    std::fprintf(stderr, "app: %s\n", app.error().c_str());
    return 1;
  }
  AppSession& a = **app;
  auto r = a.eval("recorder", R"JS((async () => {
  const B = window.__BRIVEL__;
  window.__phases = [];
  await B.listen('recorder://state', (e) => window.__phases.push(e.payload.phase));
  const sources = await B.invoke('list_capture_sources');
  return await B.invoke('start_recording', { sourceId: sources[0].id, fps: 30, systemAudio: true });
})())JS",
                  60s);
  if (!r.ok() || !(*r)["ok"].get<bool>()) {
    std::fprintf(stderr, "start: %s\n", r.ok() ? r->dump().c_str() : r.error().c_str());
    return 1;
  }
  std::string id = (*r)["value"]["projectId"];
  // The clock started a little before the answer came: good enough to tell which of the
  // fixture's events (INTERVAL apart) a flash in the file is.
  const auto started = std::chrono::steady_clock::now();
  const double cpu_before = brivel::bench::cpu_seconds_of_tree(a.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(minutes * 60000)));
  std::printf("load at the stop %s\n", brivel::bench::load_average().c_str());
  std::string cpu_kinds;
  for (const auto& [kind, sec] : brivel::bench::cpu_by_kind(a.pid()))
    cpu_kinds += " " + kind + " " + std::to_string(static_cast<int>(sec)) + " s;";
  const double cpu_recording = brivel::bench::cpu_seconds_of_tree(a.pid()) - cpu_before;
  const double wall_recording = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto stopped = a.eval("recorder", R"JS((async () => {
  const before = await window.__BRIVEL__.invoke('recorder_state');
  await window.__BRIVEL__.invoke('stop_recording');
  const t0 = performance.now();
  for (;;) {
    const last = window.__phases[window.__phases.length - 1];
    if (last === 'idle' || last === 'failed' || performance.now() - t0 > 600000)
      return { phase: last, elapsedSec: before.elapsedSec, finalizeMs: performance.now() - t0 };
    await new Promise((r) => setTimeout(r, 200));
  }
})())JS",
                        std::chrono::seconds(660));
  fixture.stop();
  if (!stopped.ok() || (*stopped)["value"]["phase"] != "idle") {
    std::fprintf(stderr, "stop: %s\n", stopped.ok() ? stopped->dump().c_str() : stopped.error().c_str());
    return 1;
  }
  auto screen = a.data_home() / "com.brivel.app/projects" / id / "screen.mp4";
  auto duration = brivel::proc::run_to_completion(
      "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", screen.string()}, 60s);
  std::ifstream manifest_file(screen.parent_path() / "project.json");
  std::stringstream manifest_text;
  manifest_text << manifest_file.rdbuf();
  const json manifest = json::parse(manifest_text.str(), nullptr, false);
  const double file_s = duration.ok() ? std::atof(duration->out.c_str()) : -1;
  // The clock's reading just before the stop: the file should last that long, give or take
  // the round trip of the stop command.
  const double recorded_s = (*stopped)["value"].value("elapsedSec", 0.0);
  std::printf("finalisation took %.1f s\n", (*stopped)["value"].value("finalizeMs", 0.0) / 1000.0);
  std::printf("recorded %.2f s by the clock; screen.mp4 %.3f s (%+.3f s); framesEncoded %s, framesDropped %s\n", recorded_s,
              file_s, file_s - recorded_s,
              manifest.is_object() ? manifest["capture"]["framesEncoded"].dump().c_str() : "?",
              manifest.is_object() ? manifest["capture"]["framesDropped"].dump().c_str() : "?");
  std::printf("CPU while recording: %.1f s (%.2f cores); by process kind since the start:%s\n", cpu_recording,
              cpu_recording / wall_recording, cpu_kinds.c_str());
  const std::string log = a.output();
  for (size_t at = log.find("画面编码跟不上"); at != std::string::npos; at = log.find("画面编码跟不上", at + 1)) {
    size_t begin = log.rfind('\n', at);
    size_t end = log.find('\n', at);
    std::printf("log: %s\n", log.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1).c_str());
  }
  auto flashes = flash_onsets(screen, flash_crop(fixture.geometry()));
  auto tones = tone_onsets(screen);
  if (!flashes.ok() || !tones.ok()) {
    std::fprintf(stderr, "onsets: %s %s\n", flashes.ok() ? "" : flashes.error().c_str(),
                 tones.ok() ? "" : tones.error().c_str());
    return 1;
  }
  // The fixture's own share of each offset: a busy machine can hold its thread between the
  // tone's first block and the flash, which no recorder can make up for. The beep then leads
  // its flash by that lag, so offset + lag is the recorder's own.
  auto fixture_lag = [&](double flash_s) -> std::optional<double> {
    const auto at = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(flash_s));
    for (const auto& e : fixture.events()) {
      if (std::fabs(std::chrono::duration<double>(e.flash_shown - at).count()) < interval_s / 2.0)
        return std::chrono::duration<double>(e.flash_shown - e.beep_sent).count();
    }
    return std::nullopt;
  };
  std::vector<double> offsets, own;
  for (double f : *flashes) {
    auto one = pair_offsets({f}, *tones);
    if (one.empty()) {
      std::printf("flash at %8.3f s: no beep within 300 ms\n", f);
      continue;
    }
    offsets.push_back(one[0]);
    auto lag = fixture_lag(f);
    if (lag) {
      own.push_back(one[0] + *lag);
      std::printf("flash at %8.3f s: beep %+7.1f ms; fixture lag %5.1f ms; recorder's own %+7.1f ms\n", f,
                  one[0] * 1000.0, *lag * 1000.0, own.back() * 1000.0);
    } else {
      std::printf("flash at %8.3f s: beep %+7.1f ms; fixture event not found\n", f, one[0] * 1000.0);
    }
  }
  if (offsets.empty()) return 1;
  auto worst_of = [](const std::vector<double>& v) {
    double w = 0;
    for (double o : v) w = std::max(w, std::fabs(o));
    return w * 1000.0;
  };
  std::printf("pairs %zu (flashes %zu, beeps %zu); worst |offset| %.1f ms; drift first->last %+.1f ms\n",
              offsets.size(), flashes->size(), tones->size(), worst_of(offsets),
              (offsets.back() - offsets.front()) * 1000.0);
  if (!own.empty())
    std::printf("less the fixture's lag: worst |offset| %.1f ms; drift first->last %+.1f ms\n", worst_of(own),
                (own.back() - own.front()) * 1000.0);
  int fixture_late = 0;
  double fixture_worst = 0;
  for (const auto& e : fixture.events()) {
    double lag = std::chrono::duration<double>(e.flash_shown - e.beep_sent).count();
    fixture_worst = std::max(fixture_worst, lag);
    if (lag > 0.040) ++fixture_late;
  }
  std::printf("fixture: flash shown after its tone was sent, worst %.1f ms; %d of %zu later than 40 ms\n",
              fixture_worst * 1000.0, fixture_late, fixture.events().size());
  return 0;
}
